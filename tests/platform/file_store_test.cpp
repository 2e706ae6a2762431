/*
 * Checks the file layer on real files: atomic writes with owner-only permissions, small reads with
 * a size limit, and the typed settings stored as JSON on top. Each test works in its own temporary
 * folder. The settings tests open the same path with a new Defaults object to show that values
 * come from the file and not from memory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/fs/atomic_file.h"
#include "platform/fs/defaults.h"

using namespace lumi;
using namespace lumi::platform;
namespace fs = std::filesystem;

namespace {
// Owns a fresh folder for one test and deletes it with all its contents when the test ends, also
// after a failed ASSERT, which returns from the test body.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so it needs a writable string and not a
        // constant.
        std::string tmpl = (fs::temp_directory_path() / "lumi-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// lstat reports on a link itself and not its target. If it fails, the zeroed struct gives mode 0,
// which matches none of the expected values.
unsigned mode(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}
}  // namespace

TEST(AtomicFile, WritesOwnerOnlyInPrivateFolderAndReadsBack) {
    TempDir dir;
    const fs::path file = dir.path() / "a" / "b" / "state.json";
    // Neither a nor b exists yet, so the write has to create both folders.
    ASSERT_TRUE(writeFileAtomically(file, asBytes("{\"x\":1}")));
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(mode(file.parent_path()), 0700u);
    ASSERT_TRUE(writeFileAtomically(file, asBytes("second")));
    auto back = readSmallFile(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, toBytes("second"));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, RefusesLinksFoldersAndOversizedFiles) {
    TempDir dir;
    const fs::path target = dir.path() / "elsewhere";
    // The unnamed stream is closed at the end of the statement, so the text is in the file before
    // the next step.
    std::ofstream(target) << "keep";
    const fs::path link = dir.path() / "link.json";
    fs::create_symlink(target, link);
    EXPECT_FALSE(writeFileAtomically(link, asBytes("x")));
    EXPECT_FALSE(readSmallFile(link));
    EXPECT_EQ(*readSmallFile(target), toBytes("keep"));

    fs::create_directory(dir.path() / "folder.json");
    EXPECT_FALSE(readSmallFile(dir.path() / "folder.json"));
    EXPECT_FALSE(writeFileAtomically(dir.path() / "folder.json", asBytes("x")));

    // A file where the folder should be.
    std::ofstream(dir.path() / "notafolder") << "x";
    EXPECT_FALSE(writeFileAtomically(dir.path() / "notafolder" / "f.json", asBytes("x")));

    std::ofstream(dir.path() / "big") << std::string(100, 'x');
    // The limit is inclusive: 100 bytes are refused at 99 and accepted at 100.
    EXPECT_FALSE(readSmallFile(dir.path() / "big", 99));
    EXPECT_TRUE(readSmallFile(dir.path() / "big", 100));
}

TEST(Defaults, TypedValuesPersistAndWrongTypesReadAsMissing) {
    TempDir dir;
    const fs::path file = dir.path() / "cfg" / "defaults.json";
    {
        // The inner scope destroys this object before the file is opened again below.
        Defaults d(file);
        EXPECT_TRUE(d.getBool("autoConnect", true));
        d.setBool("autoConnect", false);
        d.setInt("count", 3);
        d.setString("profile", "text");
        d.setStringArray("manualAddresses", {"10.0.0.2:52801"});
    }
    EXPECT_EQ(mode(file), 0600u);
    Defaults d(file);
    EXPECT_FALSE(d.getBool("autoConnect", true));
    EXPECT_EQ(d.getInt("count", 0), 3);
    EXPECT_EQ(d.getString("profile", "auto"), "text");
    EXPECT_EQ(d.getStringArray("manualAddresses", {}), std::vector<std::string>{"10.0.0.2:52801"});
    // Wrong type stored: the caller's default.
    EXPECT_TRUE(d.getBool("profile", true));
    EXPECT_EQ(d.getInt("profile", 7), 7);
    // The stored number 3 is not turned into the string 3.
    EXPECT_EQ(d.getString("count", "x"), "x");
    d.setStringArray("mixed", {"a"});
    // One element of the wrong type rejects the whole array; the valid "a" is not returned alone.
    d.setJson("mixed", nlohmann::json::array({"a", 1}));
    EXPECT_EQ(d.getStringArray("mixed", {"fallback"}), std::vector<std::string>{"fallback"});
    d.remove("count");
    // A second object reads the file while d is still alive, so the removal must reach the disk
    // without waiting for d to be destroyed.
    EXPECT_EQ(Defaults(file).getInt("count", -1), -1);
}

TEST(Defaults, DamagedFileStartsEmpty) {
    TempDir dir;
    // In turn: JSON cut off in the middle, valid JSON that is not an object, and bytes that are
    // not valid UTF-8.
    for (const char* content : {"{\"a\": tru", "[1,2]", "\xff\xfe"}) {
        const fs::path file = dir.path() / "defaults.json";
        std::ofstream(file, std::ios::trunc) << content;
        Defaults d(file);
        EXPECT_FALSE(d.contains("a"));
        EXPECT_EQ(d.getInt("a", 5), 5);
    }
}
