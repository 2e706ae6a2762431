// The readers of the app folder's files (trusted peers, defaults), which a damaged disk or another
// program may have written: they never crash, and what they accept can be read and written again.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/identity/trust_store.h"
#include "fuzz_check.h"
#include "platform/fs/defaults.h"

using namespace lumi;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "lumi-fuzz-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()));
    }();
    const bool trust = size > 0 && data[0] % 2 == 0;
    const std::string name = trust ? "receiver-trusted.json" : "defaults.json";
    std::error_code ec;
    fs::remove(folder / (name + ".unreadable"), ec);
    {
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        if (size > 1)
            out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    ::chmod((folder / name).c_str(), 0600);
    if (trust) {
        core::TrustStore store(folder, name);
        for (const auto& peer : store.allPeers()) FUZZ_CHECK(store.isTrusted(peer.identityKey));
    } else {
        platform::Defaults defaults(folder / name);
        (void)defaults.getString("a", "");
        (void)defaults.getJson("a");
        defaults.setBool("fuzz", true);
        FUZZ_CHECK(defaults.getBool("fuzz", false));
    }
    return 0;
}
