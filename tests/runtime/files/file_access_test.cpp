/*
 * Tests opening, reading, writing, seeking, sizing, truncating, deleting and dating files through
 * the FileIO calls. An open call hands back a FILEDATA record that holds the position for the
 * calls after it and must be closed by the caller. The creating modes other than append put a new
 * file in place of an existing one, which several tests prove by permissions, links and contents.
 * Calls return 1 or 0, and the reason for a failure is read from FileIO_GetLastErr. Results are
 * compared with what stat and whole-file reads see from outside.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "files_test_support.h"

namespace {

using namespace rez::files::testing;

class FileAccess : public TempDirFixture {};

TEST_F(FileAccess, MissingFileOpensOnlyInCreatingModes) {
    const struct { ENU_FILE_OPEN mode; bool opens; } cases[] = {
        {FILE_OPEN_READ, false},
        {FILE_OPEN_READWRITE, false},
        {static_cast<ENU_FILE_OPEN>(9), false},  // unknown modes read
        {FILE_OPEN_CREATE_RW, true},
        {FILE_OPEN_APPEND, true},
        {FILE_OPEN_CREATE_WRITE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string path = PathOf("missing");
        // A non-null start value shows that a failed open sets the pointer to null itself.
        FILEDATA* file = reinterpret_cast<FILEDATA*>(0x1);
        EXPECT_EQ(FileIO_OpenA(Bytes(path), c.mode, &file), c.opens ? 1 : 0);
        if (!c.opens) {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(FileIO_GetLastErr(), ENOENT);
            continue;
        }
        ASSERT_NE(file, nullptr);
        FileIO_Close(file);
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        // New files are readable and writable by their owner only.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        // The cases share one path, so it must be missing again before the next mode is tried.
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

TEST_F(FileAccess, RefusesNullEmptyAndOverlongPaths) {
    FILEDATA* file = nullptr;
    EXPECT_EQ(FileIO_OpenA(nullptr, FILE_OPEN_READ, &file), 0);
    EXPECT_EQ(FileIO_OpenA(Bytes(""), FILE_OPEN_CREATE_RW, &file), 0);
    // The path and mode are valid here, so the null out pointer is the only ground for refusal.
    EXPECT_EQ(FileIO_OpenA(Bytes(PathOf("x")), FILE_OPEN_CREATE_RW, nullptr), 0);
    // A name of 5000 characters exceeds the Linux limit of 4096 bytes for a path, whatever
    // directory it is in.
    const std::string overlong = PathOf(std::string(5000, 'a'));
    EXPECT_EQ(FileIO_OpenA(Bytes(overlong), FILE_OPEN_CREATE_RW, &file), 0);
    EXPECT_EQ(FileIO_GetLastErr(), ENAMETOOLONG);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(FileIO_FileExistsA(Bytes(overlong)), 0);
    // The wide path is converted before use, and the same length error must come out of that
    // route.
    const auto overlong_wide = Units(overlong);
    EXPECT_EQ(FileIO_OpenW(overlong_wide.data(), FILE_OPEN_CREATE_RW, &file), 0);
    EXPECT_EQ(FileIO_GetLastErr(), ENAMETOOLONG);
}

TEST_F(FileAccess, ReplacingModesStartWithEmptyFile) {
    for (const ENU_FILE_OPEN mode : {FILE_OPEN_CREATE_RW, FILE_OPEN_CREATE_WRITE}) {
        SCOPED_TRACE(mode);
        const std::string path = PathOf("existing");
        WriteWholeFile(path, "old contents");
        // The old file gets a mode other than 0600, so finding 0600 afterwards shows that a new
        // file took its place; truncation would have kept 0644.
        chmod(path.c_str(), 0644);
        FILEDATA* file = nullptr;
        ASSERT_EQ(FileIO_OpenA(Bytes(path), mode, &file), 1);
        unsigned long written = 0;
        EXPECT_EQ(FileIO_Write(file, "new", 3, &written), 1);
        EXPECT_EQ(written, 3u);
        FileIO_Close(file);
        EXPECT_EQ(ReadWholeFile(path), "new");
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u) << "a new file, not the old one truncated";
    }
}

TEST_F(FileAccess, ReplacingOpenNeverWritesThroughASymbolicLink) {
    const std::string victim = PathOf("victim");
    const std::string link = PathOf("link");
    WriteWholeFile(victim, "precious");
    // Opening through this link in the usual truncating way would empty the victim; the replacing
    // open removes the link and creates a regular file under its name.
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    FILEDATA* file = nullptr;
    ASSERT_EQ(FileIO_OpenA(Bytes(link), FILE_OPEN_CREATE_WRITE, &file), 1);
    EXPECT_EQ(FileIO_Write(file, "mine", 4), 1);
    FileIO_Close(file);
    EXPECT_EQ(ReadWholeFile(victim), "precious");
    struct stat status {};
    // lstat examines the name itself, where stat would follow a link and report its target.
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(ReadWholeFile(link), "mine");
}

TEST_F(FileAccess, ReplacingOpenOfADirectoryFailsAndKeepsIt) {
    const std::string directory = PathOf("dir");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    FILEDATA* file = nullptr;
    // The step that clears the old name away must not take a directory with it, even an empty one
    // as here.
    EXPECT_EQ(FileIO_OpenA(Bytes(directory), FILE_OPEN_CREATE_RW, &file), 0);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(FileIO_DirectoryExistsA(Bytes(directory)), 1);
}

TEST_F(FileAccess, ReadWriteSeekAndSize) {
    const std::string path = PathOf("data");
    FILEDATA* file = nullptr;
    ASSERT_EQ(FileIO_OpenA(Bytes(path), FILE_OPEN_CREATE_RW, &file), 1);
    ASSERT_EQ(FileIO_Write(file, "hello world", 11), 1);

    // Values of 99 show that the calls write both halves, the high one included, even when it is
    // 0.
    unsigned long low = 99, high = 99;
    ASSERT_EQ(FileIO_GetSizeA(file, &low, &high), 1);
    EXPECT_EQ(low, 11u);
    EXPECT_EQ(high, 0u);
    // The position stands after the 11 bytes written, and asking for the size has not moved it.
    ASSERT_EQ(FileIO_GetCurPos(file, &low, &high), 1);
    EXPECT_EQ(low, 11u);
    EXPECT_EQ(FileIO_GetCurPos(file, &low, nullptr), 0) << "both outs are required";

    char buffer[32] = {};
    unsigned long got = 0;
    int at_end = -1;
    ASSERT_EQ(FileIO_Seek(file, FILE_SEEK_START, 6), 1);
    // From offset 6 only 5 bytes remain, so the read is short, yet the end is not reported. It is
    // reported by the next read, which gets nothing.
    ASSERT_EQ(FileIO_Read(file, buffer, sizeof buffer, &got, &at_end), 1);
    EXPECT_EQ(std::string(buffer, got), "world");
    EXPECT_EQ(at_end, 0);
    ASSERT_EQ(FileIO_Read(file, buffer, sizeof buffer, &got, &at_end), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(at_end, 1);

    // The offset parameter is unsigned but is taken as signed: -5 from the end at 11 gives
    // position 6, and two bytes read "wo". One step on from 8 is 9, where the "l" stands.
    ASSERT_EQ(FileIO_Seek(file, FILE_SEEK_END, static_cast<unsigned long>(-5L)), 1);
    ASSERT_EQ(FileIO_Read(file, buffer, 2, &got, nullptr), 1);
    EXPECT_EQ(std::string(buffer, got), "wo");
    ASSERT_EQ(FileIO_Seek(file, FILE_SEEK_CURRENT, 1, 12345), 1) << "the high word is ignored";
    ASSERT_EQ(FileIO_Read(file, buffer, 1, &got, nullptr), 1);
    EXPECT_EQ(std::string(buffer, got), "l");

    ASSERT_EQ(FileIO_Seek(file, static_cast<ENU_FILE_SEEK>(7), 5), 1) << "unknown origins count from the start";
    ASSERT_EQ(FileIO_GetCurPos(file, &low, &high), 1);
    EXPECT_EQ(low, 5u);
    // Truncation cuts at the current position, here 5, so "hello" is left.
    ASSERT_EQ(FileIO_Truncate(file), 1);
    FileIO_Close(file);
    EXPECT_EQ(ReadWholeFile(path), "hello");
    // This overload takes a path and needs no open record.
    EXPECT_EQ(FileIO_GetSizeA(Bytes(path), &low, &high), 1);
    EXPECT_EQ(low, 5u);
    const auto wide = Units(path);
    EXPECT_EQ(FileIO_GetSizeW(wide.data(), &low, &high), 1);
    EXPECT_EQ(low, 5u);
    EXPECT_EQ(FileIO_GetSizeA(Bytes(PathOf("none")), &low, &high), 0);
}

TEST_F(FileAccess, NullRecordsAndBuffersAreRefused) {
    char buffer[4];
    unsigned long value = 0;
    EXPECT_EQ(FileIO_Read(nullptr, buffer, 4), 0);
    EXPECT_EQ(FileIO_Write(nullptr, buffer, 4), 0);
    EXPECT_EQ(FileIO_Seek(nullptr, FILE_SEEK_START, 0), 0);
    // The cast selects the overload for records, since a bare null pointer would fit the one for
    // paths as well.
    EXPECT_EQ(FileIO_GetSizeA(static_cast<FILEDATA*>(nullptr), &value), 0);
    EXPECT_EQ(FileIO_Truncate(nullptr), 0);
    EXPECT_EQ(FileIO_Lock(nullptr, 1), 0);
    EXPECT_EQ(FileIO_UnLock(nullptr), 0);
    // Closing null has no result to check; it must simply return.
    FileIO_Close(nullptr);
    FILEDATA* file = nullptr;
    // With a valid record, the null buffer is the only thing left to refuse.
    ASSERT_EQ(FileIO_OpenA(Bytes(PathOf("f")), FILE_OPEN_CREATE_RW, &file), 1);
    EXPECT_EQ(FileIO_Read(file, nullptr, 4), 0);
    EXPECT_EQ(FileIO_Write(file, nullptr, 4), 0);
    FileIO_Close(file);
}

TEST_F(FileAccess, AppendWritesAtTheEnd) {
    const std::string path = PathOf("log");
    WriteWholeFile(path, "first\n");
    FILEDATA* file = nullptr;
    ASSERT_EQ(FileIO_OpenA(Bytes(path), FILE_OPEN_APPEND, &file), 1);
    unsigned long low = 0, high = 0;
    // An append open already stands at the end: "first" and its newline are 6 bytes.
    ASSERT_EQ(FileIO_GetCurPos(file, &low, &high), 1);
    EXPECT_EQ(low, 6u);
    // Moving to the start does not redirect the write, which still lands behind the existing
    // contents.
    ASSERT_EQ(FileIO_Seek(file, FILE_SEEK_START, 0), 1);
    ASSERT_EQ(FileIO_Write(file, "second\n", 7), 1);
    char byte;
    EXPECT_EQ(FileIO_Read(file, &byte, 1), 0) << "append is write-only";
    FileIO_Close(file);
    EXPECT_EQ(ReadWholeFile(path), "first\nsecond\n");
}

TEST_F(FileAccess, WideTwinsReachTheSameFiles) {
    const std::string path = PathOf("wide.txt");
    const auto wide = Units(path);
    FILEDATA* file = nullptr;
    ASSERT_EQ(FileIO_OpenW(wide.data(), FILE_OPEN_CREATE_WRITE, &file), 1);
    ASSERT_EQ(FileIO_Write(file, "w", 1), 1);
    FileIO_Close(file);
    // Reading back through the byte path proves that both forms name the same file.
    EXPECT_EQ(ReadWholeFile(path), "w");
    EXPECT_EQ(FileIO_FileExistsW(wide.data()), 1);
    EXPECT_EQ(FileIO_IsFileReadableW(wide.data()), 1);
    EXPECT_EQ(FileIO_FileDeleteW(wide.data()), 1);
    EXPECT_EQ(FileIO_FileExistsW(wide.data()), 0);
    EXPECT_EQ(FileIO_OpenW(nullptr, FILE_OPEN_READ, &file), 0);
}

TEST_F(FileAccess, ExistsReadableAndDelete) {
    const std::string path = PathOf("plain");
    WriteWholeFile(path, "x");
    EXPECT_EQ(FileIO_FileExistsA(Bytes(path)), 1);
    EXPECT_EQ(FileIO_FileExistsA(Bytes(dir_)), 1) << "directories exist too";
    EXPECT_EQ(FileIO_IsFileReadableA(Bytes(path)), 1);
    EXPECT_EQ(FileIO_IsFileReadableA(Bytes(dir_)), 1);
    EXPECT_EQ(FileIO_FileExistsA(nullptr), 0);
    EXPECT_EQ(FileIO_FileExistsA(Bytes("")), 0);
    if (geteuid() != 0) {  // root reads everything
        // With all permission bits gone the file still exists but can no longer be read, which
        // separates the two queries.
        chmod(path.c_str(), 0);
        EXPECT_EQ(FileIO_IsFileReadableA(Bytes(path)), 0);
        chmod(path.c_str(), 0600);
    }
    EXPECT_EQ(FileIO_FileDeleteA(Bytes(path)), 1);
    EXPECT_EQ(FileIO_FileExistsA(Bytes(path)), 0);
    EXPECT_EQ(FileIO_GetLastErr(), ENOENT);
    EXPECT_EQ(FileIO_FileDeleteA(Bytes(path)), 1) << "a missing file counts as deleted";
    // An empty or null path is an error and does not count as a file that is already missing.
    EXPECT_EQ(FileIO_FileDeleteA(Bytes("")), 0);
    EXPECT_EQ(FileIO_FileDeleteA(nullptr), 0);
}

TEST_F(FileAccess, LastModificationIsLocalTimeOfTheFile) {
    const std::string path = PathOf("dated");
    WriteWholeFile(path, "x");
    // UTIME_OMIT leaves the access time alone; only the modification time is set, to a known
    // number of seconds.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    FILEDATA* file = nullptr;
    ASSERT_EQ(FileIO_OpenA(Bytes(path), FILE_OPEN_READ, &file), 1);
    struct tm modified {};
    ASSERT_EQ(FileIO_GetLastMod(file, &modified), 1);
    FileIO_Close(file);
    // mktime reads the fields as local time, so the original number comes back only if they were
    // filled in local time. Outside UTC, fields in UTC would be off by the zone's offset.
    EXPECT_EQ(mktime(&modified), 1'000'000'000);
}

}  // namespace
