#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/bytes.h"

namespace lumi::test {

// A private temporary folder standing in for the app folder; removed with everything in it.
class FakeAppFolder {
  public:
    FakeAppFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "lumi-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~FakeAppFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    FakeAppFolder(const FakeAppFolder&) = delete;
    FakeAppFolder& operator=(const FakeAppFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ / name, std::ios::binary | std::ios::trunc) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Permission bits of a file or folder (not following a link); -1 when it does not exist.
    static int mode(const std::filesystem::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return -1;
        return static_cast<int>(st.st_mode & 07777);
    }

  private:
    std::filesystem::path path_;
};

}  // namespace lumi::test
