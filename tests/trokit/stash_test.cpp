// The stash file, written by trokdb and read back by the code the SSL library uses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pki.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "stash.h"
#include "trokit.h"

namespace {

using rez_test::ReadWholeFile;
using rez_test::WriteWholeFile;

// gtest builds a new fixture for each test, so the tests can reuse file names without seeing each
// other's files.
class Stash : public ::testing::Test {
protected:
    // Runs the tool with input as its standard input, by way of a file that each call rewrites. An
    // empty input therefore gives end of file at once, and the tool cannot hang waiting for a
    // password; 120000 ms bounds the rest.
    rez_test::ChildResult Trokdb(const std::vector<std::string>& arguments, const std::string& input) {
        WriteWholeFile(dir_.File("stdin"), input);
        std::vector<std::string> argv = {TROKDB};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        rez_test::ChildOptions options;
        options.input_path = dir_.File("stdin");
        options.timeout_ms = 120000;
        return rez_test::RunChild(argv, options);
    }
    rez_test::TempDir dir_;
};

TEST_F(Stash, TrokdbWritesAPrivateFileWithoutTheClearPassword) {
    // Spaces and punctuation show that the whole line is taken as the password. The newline added
    // below must not become part of it, as the read-back comparison proves.
    const std::string password = "Quite Secret p@ss 42";
    auto written = Trokdb({"stash", dir_.File("ring.sth")}, password + "\n");
    ASSERT_EQ(written.exit_status, 0) << written.err;
    EXPECT_NE(written.err.find("obfuscated, not encrypted"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(dir_.File("ring.sth").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Kept for two uses: the search for clear text now, and the comparison with the second stash
    // at the end.
    std::string bytes = ReadWholeFile(dir_.File("ring.sth"));
    EXPECT_EQ(bytes.find(password), std::string::npos);
    // Looks for a fragment too, since a partly masked password would pass the search for the
    // whole.
    EXPECT_EQ(bytes.find("Secret"), std::string::npos);

    trokit::Secret read;
    ASSERT_EQ(trokit::ReadStash(dir_.File("ring.sth"), &read), 0);
    EXPECT_EQ(read.text(), password);

    // A second stash of the same password differs (fresh salt), and replaces the file whole.
    ASSERT_EQ(Trokdb({"stash", dir_.File("ring.sth")}, password + "\n").exit_status, 0);
    EXPECT_NE(ReadWholeFile(dir_.File("ring.sth")), bytes);
}

TEST_F(Stash, UnsafeOrDamagedStashesAreRefused) {
    std::string good = trokit::EncodeStash("pw");
    std::string flipped = good;
    // Changes the lowest bit of one byte and keeps the length, so only a check of the content can
    // notice it.
    flipped[30] ^= 1;
    // Each row has one thing wrong: good bytes with too open a mode, or bad bytes with the
    // accepted mode 0600.
    const struct {
        const char* name;
        std::string bytes;
        mode_t mode;
    } cases[] = {
        {"readable by the group", good, 0640},
        {"readable by all", good, 0644},
        {"masked byte altered", flipped, 0600},
        {"cut short", good.substr(0, good.size() - 1), 0600},
        {"garbage", "garbage that is long enough to look like something at all", 0600},
        {"empty", "", 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.File("s.sth");
        // Removes the previous row's file, so that neither its mode nor its content carries over.
        unlink(path.c_str());
        WriteWholeFile(path, c.bytes);
        // An explicit chmod gives exactly the mode in the row, whatever the umask made of the new
        // file.
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        trokit::Secret read;
        EXPECT_EQ(trokit::ReadStash(path, &read), TRO_ERR_STASH);
        // A refused stash must not leave part of a password in the output.
        EXPECT_TRUE(read.empty());
    }
    trokit::Secret read;
    EXPECT_EQ(trokit::ReadStash(dir_.File("missing.sth"), &read), TRO_ERR_STASH);
    std::string link = dir_.File("link.sth");
    WriteWholeFile(dir_.File("real.sth"), good);
    // The link's target is a good stash with the right mode, so the link itself is the reason for
    // the refusal.
    chmod(dir_.File("real.sth").c_str(), 0600);
    ASSERT_EQ(symlink(dir_.File("real.sth").c_str(), link.c_str()), 0);
    EXPECT_EQ(trokit::ReadStash(link, &read), TRO_ERR_STASH) << "a symbolic link is not followed";
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    EXPECT_EQ(trokit::ReadStash(dir_.File("real.sth"), &read), TRO_ERR_STASH) << "a folder anyone may write to";
    // With the folder private again the same file is read, which proves that nothing but the
    // folder's mode caused the refusal before.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
    EXPECT_EQ(trokit::ReadStash(dir_.File("real.sth"), &read), 0);
}

TEST_F(Stash, TrokdbListsEntriesAndRefusesWrongPasswords) {
    trokit_test::Pki pki(dir_.path());
    pki.MakeCa("ca", "/CN=List CA/C=US");
    pki.MakeCert("web", {"/CN=web.example/O=List/C=US", "ca"});
    pki.MakeKeyring("ring.kdb", "web", {"ca"}, "listpw");

    // A plain export marks no default; its one key is the key in use and is listed so.
    auto listed = Trokdb({"list", dir_.File("ring.kdb")}, "listpw\n");
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    // The subject is listed in the reverse of the order given to MakeCert:
    // /CN=web.example/O=List/C=US becomes C=US,O=List,CN=web.example. The CA, added without a
    // label, is shown as cert1.
    EXPECT_EQ(listed.out, "web\tpersonal,default\tC=US,O=List,CN=web.example\ncert1\ttrusted\tC=US,CN=List CA\n");

    // With a default marked on a later key, that key alone is the default.
    ASSERT_EQ(TROKM_Init(), 0);
    TROKM_DB db = 0;
    ASSERT_EQ(TROKM_CreateNewKeyDb(dir_.File("two.kdb").c_str(), "twopw", 0, &db), 0);
    TROKM_DN_ITEM subject{};
    subject.commonName = const_cast<char*>("two.example");
    subject.country = const_cast<char*>("US");
    ASSERT_EQ(TROKM_CreateSelfSignedCert(db, "first", 0, 2, 2048, &subject, 30, 0, 0), 0);
    // Differs from the first key in its label and in the last argument, 1 instead of 0, which
    // marks it as the default.
    ASSERT_EQ(TROKM_CreateSelfSignedCert(db, "second", 0, 2, 2048, &subject, 30, 0, 1), 0);
    // The database is closed before the tool, a separate process, opens the file.
    ASSERT_EQ(TROKM_CloseKeyDb(db), 0);
    auto two = Trokdb({"list", dir_.File("two.kdb")}, "twopw\n");
    ASSERT_EQ(two.exit_status, 0) << two.err;
    EXPECT_EQ(two.out, "first\tpersonal\tCN=two.example,C=US\nsecond\tpersonal,default\tCN=two.example,C=US\n");

    auto wrong = Trokdb({"list", dir_.File("ring.kdb")}, "nope\n");
    EXPECT_EQ(wrong.exit_status, 1);
    EXPECT_NE(wrong.err.find("wrong password"), std::string::npos);
    // Exit status 2 is for a command the tool does not know, apart from 1 for a known command that
    // failed.
    EXPECT_EQ(Trokdb({"frobnicate", "x"}, "").exit_status, 2);
}

}  // namespace
