/*
 * Checks how FileIO_ calls rewrite and look up path names, in byte and 16-bit forms. The fixture
 * gives each test its own directory and makes it the working directory, so relative names, empty
 * PATH elements and names started from a shell resolve inside it. The working directory and PATH
 * belong to the whole process, so the fixture saves both before a test and puts them back
 * afterwards. Tests build the paths they expect with PathOf and compare them as exact text, down
 * to a kept "./".
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "files_test_support.h"
#include "runtime/text/sstring.h"

namespace {

using namespace rez::files::testing;

class PathNames : public TempDirFixture {
protected:
    // The canonical spelling must be in dir_ before the directory is entered and before PathOf is
    // used. Otherwise a temporary directory reached through a symbolic link could have one
    // spelling in the expected paths and another in the results.
    void SetUp() override {
        TempDirFixture::SetUp();
        dir_ = std::filesystem::canonical(dir_).string();
        const char* path = std::getenv("PATH");
        saved_path_ = path == nullptr ? "" : path;
        ASSERT_EQ(FileIO_GetCurrentDirectoryA(saved_cwd_), 1);
        ASSERT_EQ(FileIO_SetCurrentDirectoryA(Bytes(dir_)), 1);
    }
    // Runs before temp_ is destroyed, so the process has left the directory by then. A PATH that
    // was unset at the start comes back set but empty.
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        FileIO_SetCurrentDirectoryA(saved_cwd_);
        TempDirFixture::TearDown();
    }
    std::string saved_path_;
    unsigned char saved_cwd_[FILEIO_MAX_PATH] = {};
};

// Narrow cuts each 16-bit unit down to one char, so the comparison suits ASCII paths.
std::string Canonical(const char* path) {
    const sstring result = FileIO_CanonicalizePath(sstring(path));
    return Narrow(result.getUnicode());
}

TEST_F(PathNames, CanonicalFormsAreFullyCanonical) {
    // Relative names are joined to the working directory, and backslashes count as separators. A
    // ".." at the root stays there: in "/a/../../b" the first removes "a", the second changes
    // nothing, and "/b" is left. Names such as "..." and ".x" are ordinary.
    const struct { const char* path; std::string want; } cases[] = {
        {"a\\b/../c/./d/", dir_ + "/a/c/d"},
        {"/", "/"},
        {"/./", "/"},
        {"//", "/"},
        {"/a/././b", "/a/b"},
        {"//a///b//", "/a/b"},
        {"/a/b/..", "/a"},
        {"/a/b/../..", "/"},
        {"/../a", "/a"},
        {"/a/../../b", "/b"},
        {"/a/.../b/.x", "/a/.../b/.x"},
        {".", dir_},
        {"", dir_},
        {"\\\\srv\\share\\..\\f", "/srv/f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Canonical(c.path), c.want);
    }
}

TEST_F(PathNames, AbsoluteMeansLeadingSlash) {
    EXPECT_EQ(FileIO_IsFileNameAbsoluteA(Bytes("/etc")), 1);
    EXPECT_EQ(FileIO_IsFileNameAbsoluteA(Bytes("etc/")), 0);
    // Null is a valid argument here and counts as not absolute.
    EXPECT_EQ(FileIO_IsFileNameAbsoluteA(nullptr), 0);
    EXPECT_EQ(FileIO_IsFileNameAbsoluteW(Units("/x").data()), 1);
    EXPECT_EQ(FileIO_IsFileNameAbsoluteW(Units("x").data()), 0);
    EXPECT_EQ(FileIO_IsFileNameAbsoluteW(nullptr), 0);
}

TEST_F(PathNames, SlashConversionInPlaceOnStringsAndIntoBuffers) {
    unsigned char in_place[] = "a\\b\\c";
    EXPECT_EQ(FileIO_ConvertSlashesToOSTypeA(in_place), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(in_place), "a/b/c");
    auto wide = Units("\\x\\y");
    EXPECT_EQ(FileIO_ConvertSlashesToOSTypeW(wide.data()), 1);
    EXPECT_EQ(Narrow(wide.data()), "/x/y");

    sstring text("c:\\dir\\f");
    EXPECT_EQ(FileIO_ConvertSlashesToOSTypeA(text), 1);
    EXPECT_EQ(Narrow(text.getUnicode()), "c:/dir/f");
    sstring wide_text("\\\\s");
    EXPECT_EQ(FileIO_ConvertSlashesToOSTypeW(wide_text), 1);
    EXPECT_EQ(Narrow(wide_text.getUnicode()), "//s");

    // Six bytes hold five characters and the terminator, so "a\bcdefgh" is cut to "a/bcd" and the
    // call still returns 1. The 'z' fill makes bytes the call left alone visible.
    unsigned char output[6];
    std::memset(output, 'z', sizeof output);
    EXPECT_EQ(FileIO_ConvertSlashesToOSTypeA(Bytes("a\\bcdefgh"), output, sizeof output), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(output), "a/bcd");
    std::memset(output, 'z', sizeof output);
    EXPECT_EQ(FileIO_ConvertSlashesToOSTypeA(Bytes("a\\"), output, sizeof output), 1);
    // Compares all six bytes, because a C string comparison would stop at the first zero and miss
    // leftover 'z' bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(output), sizeof output), std::string("a/\0\0\0\0", 6))
        << "the whole output is cleared first";
    // Empty input and an output size of zero both return 0.
    EXPECT_EQ(FileIO_ConvertSlashesToOSTypeA(Bytes(""), output, sizeof output), 0);
    EXPECT_EQ(FileIO_ConvertSlashesToOSTypeA(Bytes("a"), output, 0), 0);
    // The size counts units, not bytes: three units hold "/a" and the terminator.
    unsigned short wide_output[3];
    EXPECT_EQ(FileIO_ConvertSlashesToOSTypeW(Units("\\abc").data(), wide_output, 3), 1);
    EXPECT_EQ(Narrow(wide_output), "/a");
}

TEST_F(PathNames, FindsFileInSearchPathInOrder) {
    ASSERT_EQ(mkdir(PathOf("one").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(PathOf("two").c_str(), 0700), 0);
    WriteWholeFile(PathOf("two/tool"), "#!/bin/sh\n");
    WriteWholeFile(PathOf("one/other"), "x");
    // The first element does not exist and must be skipped. The second ends in a slash, yet the
    // path found has just one slash before the file name.
    setenv("PATH", (PathOf("none") + ":" + PathOf("one") + "/:" + PathOf("two")).c_str(), 1);
    unsigned char found[FILEIO_MAX_PATH];
    ASSERT_EQ(FileIO_FindFileInPathA(Bytes("tool"), found), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(found), PathOf("two/tool").c_str());
    ASSERT_EQ(FileIO_FindFileInPathA(Bytes("other"), found), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(found), PathOf("one/other").c_str());
    EXPECT_EQ(FileIO_FindFileInPathA(Bytes("absent"), found), 0);
    EXPECT_EQ(FileIO_FindFileInPathA(Bytes("two/tool"), found), 0) << "names with a slash are not searched";
    unsigned short wide_found[FILEIO_MAX_PATH];
    ASSERT_EQ(FileIO_FindFileInPathW(Units("tool").data(), wide_found), 1);
    EXPECT_EQ(Narrow(wide_found), PathOf("two/tool"));

    // The empty element gives "./here", which exists because SetUp made dir_ the working
    // directory.
    setenv("PATH", "/nonexistent::", 1);
    WriteWholeFile(PathOf("here"), "x");
    ASSERT_EQ(FileIO_FindFileInPathA(Bytes("here"), found), 1) << "an empty element is the current directory";
    EXPECT_STREQ(reinterpret_cast<char*>(found), "./here");

    unsetenv("PATH");
    EXPECT_EQ(FileIO_FindFileInPathA(Bytes("here"), found), 0);
}

TEST_F(PathNames, ProcessFullPathFromHowItWasStarted) {
    ASSERT_EQ(mkdir(PathOf("bin").c_str(), 0700), 0);
    WriteWholeFile(PathOf("bin/prog"), "x");
    unsigned char full[FILEIO_MAX_PATH];
    // An absolute name comes back unchanged; the test creates no such file.
    ASSERT_EQ(FileIO_GetCurrentProcessFullPathA(Bytes("/usr/bin/prog"), full), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(full), "/usr/bin/prog");
    ASSERT_EQ(FileIO_GetCurrentProcessFullPathA(Bytes("bin/prog"), full), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(full), PathOf("bin/prog").c_str());

    setenv("PATH", ("/nonexistent:" + PathOf("bin")).c_str(), 1);
    ASSERT_EQ(FileIO_GetCurrentProcessFullPathA(Bytes("prog"), full), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(full), PathOf("bin/prog").c_str());
    // A relative PATH element is put after the working directory without being canonicalized, so
    // the "/./" stays in the result.
    setenv("PATH", "./bin", 1);
    ASSERT_EQ(FileIO_GetCurrentProcessFullPathA(Bytes("prog"), full), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(full), (dir_ + "/./bin/prog").c_str());
    EXPECT_EQ(FileIO_GetCurrentProcessFullPathA(Bytes("unknown"), full), 0);
    EXPECT_EQ(FileIO_GetCurrentProcessFullPathA(nullptr, full), 0);

    unsigned short wide_full[FILEIO_MAX_PATH];
    ASSERT_EQ(FileIO_GetCurrentProcessFullPathW(Units("bin/prog").data(), wide_full), 1);
    EXPECT_EQ(Narrow(wide_full), PathOf("bin/prog"));
    EXPECT_EQ(FileIO_GetCurrentProcessFullPathW(Units("unknown").data(), wide_full), 0);
    // The failed call replaces the path left by the call before it with an empty string.
    EXPECT_EQ(Narrow(wide_full), "");
}

}  // namespace
