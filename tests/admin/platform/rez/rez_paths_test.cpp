/*
 * Checks the helpers that build and complete path names, the remembered current directory and the
 * text made from an exception. The path joins are pure string work, while the extension and
 * directory tests need real files and a real change of directory.
 */
#include "admin/platform/base/rez_paths.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_run.h"

namespace {

TEST(RezPaths, JoinsDirectoryAndNameWithExactlyOneSlash) {
    const struct {
        const char* directory;
        const char* name;
        const char* file_path;
        const char* dir_path;
    } cases[] = {
        {"/a", "b", "/a/b", "/a/b/"},
        {"/a/", "b", "/a/b", "/a/b/"},
        {"/a", "/b", "/a/b", "/a/b/"},
        {"/a/", "/b", "/a/b", "/a/b/"},
        {"/a/", "b/", "/a/b/", "/a/b/"},
        {"rel", "x.radiz", "rel/x.radiz", "rel/x.radiz/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.directory) + " + " + c.name);
        EXPECT_STREQ(MakeFilePath(c.directory, c.name).c_str(), c.file_path);
        // The third argument makes no difference for these inputs.
        EXPECT_STREQ(MakeFilePath(c.directory, c.name, true).c_str(), c.file_path);
        EXPECT_STREQ(MakeDirPath(c.directory, c.name).c_str(), c.dir_path);
    }
}

// CheckFilename changes its argument in place and returns whether the resulting file exists. The
// extension is matched by case, so "upper.RADIZ" gains a second one, and a name that is nothing
// but ".radiz" counts as having none.
TEST(RezPaths, CheckFilenameAddsTheExtensionWhereMissing) {
    TempDir dir;
    WriteWholeFile(dir.File("present.radiz"), "x");
    WriteWholeFile(dir.File("upper.RADIZ.radiz"), "x");
    std::filesystem::create_directory(dir.File("folder.radiz"));
    const struct {
        std::string given;
        std::string becomes;
        bool exists;
    } cases[] = {
        {dir.File("present"), dir.File("present.radiz"), true},
        {dir.File("present.radiz"), dir.File("present.radiz"), true},
        {dir.File("upper.RADIZ"), dir.File("upper.RADIZ.radiz"), true},
        {dir.File("folder.radiz"), dir.File("folder.radiz"), true},  // any kind of file counts
        {dir.File("absent"), dir.File("absent.radiz"), false},
        {".radiz", ".radiz.radiz", false},
        {"x.radiz", "x.radiz", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        sstring name(c.given.c_str());
        EXPECT_EQ(CheckFilename(name), c.exists);
        EXPECT_EQ(std::string(name.c_str()), c.becomes);
    }
}

TEST(RezPaths, CurrentDirectoryIsReadOnceAndKept) {
    TempDir dir;
    char start[4096];
    ASSERT_NE(::getcwd(start, sizeof start), nullptr);
    const std::string first = GetCurrentDir().c_str();
    // The result ends in a slash, and the root directory must not get a second one.
    EXPECT_EQ(first, std::string(start) + (std::string(start) == "/" ? "" : "/"));
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_EQ(std::string(GetCurrentDir().c_str()), first);
    // The working directory belongs to the whole process, so it is put back for later tests and
    // before the temporary directory goes away.
    ASSERT_EQ(::chdir(start), 0);
}

// An error without text is described by its number; one with text shows that text alone, without
// the 2.
TEST(RezPaths, ExceptionStringFallsBackToTheCode) {
    EXPECT_STREQ(GetExceptionString(deruError(12)).c_str(), "Exception 12 has occurred");
    EXPECT_STREQ(GetExceptionString(deruError(2, "Cannot access file x")).c_str(), "Cannot access file x");
}

}  // namespace
