/*
 * Tests directory listing, creation, removal and the current directory, through the byte (A) and
 * 16-bit (W) forms of each call. A listing is opened by an enumerate call, walked with one "first"
 * call and repeated "next" calls until 0 comes back, and then freed by the caller. The tests work
 * below the fixture's directory dir_ and check results against the plain system calls. Most
 * failures are seen as a return of 0, some also through the last error.
 */
#include <cerrno>
#include <map>
#include <string>

#include "files_test_support.h"

namespace {

using namespace rez::files::testing;

class DirectoryAccess : public TempDirFixture {
protected:
    // Every entry of a listing by name, with its attribute, read through the A forms.
    std::map<std::string, int> ListA(const std::string& path) {
        std::map<std::string, int> entries;
        DIRDATA* listing = nullptr;
        // A failed enumeration yields an empty map, which matches no expectation here because even
        // an empty directory lists two entries.
        if (!FileIO_EnumerateDirectoryA(Bytes(path), &listing)) return entries;
        unsigned char name[FILEIO_MAX_PATH];
        int attribute = -1;
        for (int more = FileIO_GetFirstDirEntryA(listing, &attribute, name, sizeof name); more;
             more = FileIO_GetNextDirEntryA(listing, &attribute, name, sizeof name)) {
            entries[reinterpret_cast<char*>(name)] = attribute;
        }
        // The map merges equal names, so a count equal to its size also shows that no name was
        // delivered twice.
        unsigned long count = 0;
        EXPECT_EQ(FileIO_GetNumEntries(listing, &count), 1);
        EXPECT_EQ(count, entries.size());
        EXPECT_EQ(FileIO_FreeDirectoryEnumeration(listing), 1);
        return entries;
    }
};

TEST_F(DirectoryAccess, EmptyDirectoryListsItselfAndItsParent) {
    EXPECT_EQ(ListA(dir_), (std::map<std::string, int>{{".", 0x4000}, {"..", 0x4000}}));
}

TEST_F(DirectoryAccess, ListingMarksDirectoriesOnly) {
    WriteWholeFile(PathOf("file.txt"), "x");
    ASSERT_EQ(FileIO_CreateDirectoryA(Bytes(PathOf("sub"))), 1);
    // A link is marked by what it points to: the one to a directory gets 0x4000. The dangling one
    // has no target to ask about, yet it is still listed, with attribute 0.
    ASSERT_EQ(symlink("sub", PathOf("to-sub").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", PathOf("dangling").c_str()), 0);
    const std::map<std::string, int> want = {
        {".", 0x4000}, {"..", 0x4000}, {"file.txt", 0}, {"sub", 0x4000}, {"to-sub", 0x4000}, {"dangling", 0},
    };
    EXPECT_EQ(ListA(dir_), want);
    EXPECT_EQ(ListA(dir_ + "/"), want) << "a trailing slash changes nothing";
}

TEST_F(DirectoryAccess, WideListingConvertsNamesAndCutsToBuffer) {
    WriteWholeFile(PathOf("abcdef"), "x");
    const auto wide_dir = Units(dir_);
    DIRDATA* listing = nullptr;
    ASSERT_EQ(FileIO_EnumerateDirectoryW(wide_dir.data(), &listing), 1);
    std::map<std::string, int> entries;
    // Four units hold three characters and the terminator, so "abcdef" arrives as "abc" while "."
    // and ".." fit whole. The wide form shortens a name where the byte form refuses it.
    unsigned short name[4];
    int attribute = -1;
    for (int more = FileIO_GetFirstDirEntryW(listing, &attribute, name, 4); more;
         more = FileIO_GetNextDirEntryW(listing, &attribute, name, 4)) {
        entries[Narrow(name)] = attribute;
    }
    FileIO_FreeDirectoryEnumeration(listing);
    EXPECT_EQ(entries, (std::map<std::string, int>{{".", 0x4000}, {"..", 0x4000}, {"abc", 0}}));
}

TEST_F(DirectoryAccess, NameThatDoesNotFitIsRefused) {
    // rmdir succeeds only on an empty directory, so the fresh one is known to hold just "." and
    // "..", and the walk below can count on exactly two entries.
    ASSERT_EQ(rmdir(dir_.c_str()), 0);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    DIRDATA* listing = nullptr;
    ASSERT_EQ(FileIO_EnumerateDirectoryA(Bytes(dir_), &listing), 1);
    unsigned char name[2];
    int attribute = 0;
    // the first entry is "." or ".."; a buffer of its length alone has no room
    // for the terminator
    unsigned char probe[8];
    ASSERT_EQ(FileIO_GetFirstDirEntryA(listing, &attribute, probe, sizeof probe), 1);
    // The order of the two entries is up to the file system, so the length is measured; it is 1 or
    // 2, and name has room for either.
    const std::size_t length = std::string(reinterpret_cast<char*>(probe)).size();
    EXPECT_EQ(FileIO_GetFirstDirEntryA(listing, &attribute, name, static_cast<unsigned int>(length)), 0);
    EXPECT_EQ(FileIO_GetFirstDirEntryA(listing, &attribute, name, 0), 0);
    EXPECT_EQ(FileIO_GetFirstDirEntryA(listing, nullptr, probe, sizeof probe), 0);
    // Asking for the first entry again restarts the walk after the refusals, so exactly one
    // further entry follows before the end.
    ASSERT_EQ(FileIO_GetFirstDirEntryA(listing, &attribute, probe, sizeof probe), 1);
    ASSERT_EQ(FileIO_GetNextDirEntryA(listing, &attribute, probe, sizeof probe), 1);
    EXPECT_EQ(FileIO_GetNextDirEntryA(listing, &attribute, probe, sizeof probe), 0) << "end of the listing";
    FileIO_FreeDirectoryEnumeration(listing);
    EXPECT_EQ(FileIO_FreeDirectoryEnumeration(nullptr), 0);
}

TEST_F(DirectoryAccess, EnumeratingWhatIsNoDirectoryFails) {
    WriteWholeFile(PathOf("file"), "x");
    // Starting from a non-null value shows that the failing call itself clears the out pointer.
    DIRDATA* listing = reinterpret_cast<DIRDATA*>(0x1);
    EXPECT_EQ(FileIO_EnumerateDirectoryA(Bytes(PathOf("file")), &listing), 0);
    EXPECT_EQ(listing, nullptr);
    EXPECT_EQ(FileIO_EnumerateDirectoryA(Bytes(PathOf("missing")), &listing), 0);
    EXPECT_EQ(FileIO_EnumerateDirectoryA(Bytes(""), &listing), 0);
    EXPECT_EQ(FileIO_EnumerateDirectoryA(Bytes(dir_), nullptr), 0);
}

TEST_F(DirectoryAccess, CreateAndRemoveOneLevel) {
    const std::string sub = PathOf("sub");
    EXPECT_EQ(FileIO_DirectoryExistsA(Bytes(sub)), 0);
    ASSERT_EQ(FileIO_CreateDirectoryA(Bytes(sub)), 1);
    EXPECT_EQ(FileIO_DirectoryExistsA(Bytes(sub)), 1);
    struct stat status {};
    ASSERT_EQ(stat(sub.c_str(), &status), 0);
    // The mask leaves only the permission bits: the new directory is open to its owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(FileIO_CreateDirectoryA(Bytes(sub)), 0);
    EXPECT_EQ(FileIO_GetLastErr(), EEXIST);
    // The parent "a" does not exist, and the call does not create it on the way.
    EXPECT_EQ(FileIO_CreateDirectoryA(Bytes(PathOf("a/b"))), 0) << "not recursive";
    EXPECT_EQ(FileIO_CreateDirectoryA(Bytes("")), 0);

    WriteWholeFile(sub + "/inside", "x");
    // A regular file exists at this path, but the check answers only for directories.
    EXPECT_EQ(FileIO_DirectoryExistsA(Bytes(sub + "/inside")), 0);
    // A directory with contents is refused and kept; the file inside has to go before the wide
    // removal below can succeed.
    EXPECT_EQ(FileIO_RemoveDirectoryA(Bytes(sub)), 0);
    EXPECT_EQ(FileIO_GetLastErr(), ENOTEMPTY);
    ASSERT_EQ(unlink((sub + "/inside").c_str()), 0);
    const auto wide = Units(sub);
    EXPECT_EQ(FileIO_RemoveDirectoryW(wide.data()), 1);
    EXPECT_EQ(FileIO_DirectoryExistsW(wide.data()), 0);
    EXPECT_EQ(FileIO_CreateDirectoryW(wide.data()), 1);
    EXPECT_EQ(FileIO_DirectoryExistsW(wide.data()), 1);
}

TEST_F(DirectoryAccess, CurrentDirectoryRoundTrip) {
    // The current directory belongs to the whole process, so it is saved here and restored at the
    // end; otherwise later tests would start inside this temporary directory.
    unsigned char before[FILEIO_MAX_PATH];
    ASSERT_EQ(FileIO_GetCurrentDirectoryA(before), 1);
    ASSERT_EQ(FileIO_SetCurrentDirectoryA(Bytes(dir_)), 1);
    unsigned char now[FILEIO_MAX_PATH];
    ASSERT_EQ(FileIO_GetCurrentDirectoryA(now), 1);
    // The system reports the current directory with symbolic links resolved, while dir_ may lead
    // through one, so the canonical form is compared.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(now)), std::filesystem::canonical(dir_).string());
    unsigned short wide[FILEIO_MAX_PATH];
    ASSERT_EQ(FileIO_GetCurrentDirectoryW(wide), 1);
    EXPECT_EQ(Narrow(wide), std::string(reinterpret_cast<char*>(now)));
    EXPECT_EQ(FileIO_SetCurrentDirectoryA(Bytes(PathOf("missing"))), 0);
    // Restoring through the wide form also tests that form, using the path the byte form returned.
    const auto back = Units(reinterpret_cast<char*>(before));
    EXPECT_EQ(FileIO_SetCurrentDirectoryW(back.data()), 1);
}

}  // namespace
