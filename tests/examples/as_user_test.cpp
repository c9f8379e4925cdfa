// admin-as-user, which reads for the administration application what no
// daemon method reads: on a private host with test accounts it becomes the
// user (groups, group, user) before it opens anything, pages a file at line
// ends, tells empty, binary, special and missing files apart, and lists a
// folder's links and the names that are not UTF-8.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_page.h"
#include "private_host.h"
#include "process/child_run.h"
#include "process/whole_file.h"

namespace {

// Checks the page-cutting function on byte strings, then runs admin-as-user as a child process
// against files made for the purpose. The fixture enters the private host, adds the accounts and
// makes /tmp/t, in that order, since the folder and accounts belong to that host. Tests put files
// there with File, start the program with Run and use Split to part the tab-separated head line
// from the bytes after it. The offset named in one head is the argument of the next read, which is
// how a long file is walked.
TEST(FilePage, EndsAPageAtALineEndWhenTheFileGoesOn) {
    // For "ab\ncd\nef" and a page of 7, the last line end within the page is at index 5, so 6
    // bytes are kept. Without a line end the cut falls back to the last whole character: 3 bytes
    // of "abücd" would split the ü, so 2 remain. The literals are broken in two because a hex
    // escape would swallow a following b, c or d.
    const struct {
        const char* name;
        std::string bytes;
        std::size_t page;
        bool goes_on;
        std::size_t length;
    } cases[] = {
        {"the last page keeps all it holds", "ab\ncd", 8, false, 5},
        {"a page cut after its last line end", "ab\ncd\nef", 7, true, 6},
        {"a line longer than the page", "abcdefgh", 4, true, 4},
        {"no UTF-8 form cut in two", "ab\xc3\xbc" "cd", 3, true, 2},
        {"a three-byte form at the end", "a\xe2\x82\xac" "b", 3, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PageLength(c.bytes, c.page, c.goes_on), c.length);
    }
}

class AsUser : public ::testing::Test {
protected:
    // A skip or a failed ASSERT here keeps the test body from running. The mkdir must return 0, so
    // each test needs a /tmp that does not yet hold the folder t.
    void SetUp() override {
        if (!drunamd_test::CanBuildPrivateHost()) GTEST_SKIP() << "needs root for a private host";
        ASSERT_EQ(drunamd_test::EnterPrivateHost(), "");
        ASSERT_EQ(drunamd_test::AddTestAccounts(), "");
        ASSERT_EQ(::mkdir("/tmp/t", 0755), 0);
    }
    // The mode is set by chmod after writing, so the umask has no say in it. The file belongs to
    // the user running the test, which is root here, and alice's access therefore depends on the
    // group and other bits.
    static std::string File(const std::string& name, const std::string& text, unsigned mode = 0644) {
        const std::string path = "/tmp/t/" + name;
        rez_test::WriteWholeFile(path, text);
        ::chmod(path.c_str(), mode);
        return path;
    }
    // The words in as go before the program, as a command that runs it under other ids; with none,
    // it starts with the test's own root rights.
    static rez_test::ChildResult Run(const std::vector<std::string>& arguments, const std::vector<std::string>& as = {}) {
        std::vector<std::string> argv = as;
        argv.push_back(AS_USER);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return rez_test::RunChild(argv);
    }
    // The first line of the output, and what follows it.
    static std::pair<std::string, std::string> Split(const std::string& out) {
        // Without a line end, end is npos: the first part is then the whole output and the second
        // is empty. Otherwise the line end itself belongs to neither part.
        const std::size_t end = out.find('\n');
        return {out.substr(0, end), end == std::string::npos ? std::string() : out.substr(end + 1)};
    }
};

TEST_F(AsUser, ReadsAsTheUserWithTheUsersGroups) {
    const std::string secret = File("secret", "root only\n", 0600);
    // Mode 0640 shuts out other users, so alice can read this only through projectx, which the
    // chgrp below makes the file's group. It fails if her supplementary groups are not set.
    const std::string project = File("project", "for projectx\n", 0640);
    ASSERT_EQ(drunamd_test::RunTool({"chgrp", "projectx", project}), "");
    const struct {
        const char* name;
        std::string path;
        // The head of a text page holds the word, the offset, the next offset and the file size.
        // "text\t0\t0\t13" means read from 0, nothing further, 13 bytes in all.
        std::string first_line;  // its start
        std::string text;
    } cases[] = {
        {"what the system forbids", secret, "denied\topen \"" + secret + "\": Permission denied", ""},
        {"the shadow file", "/etc/shadow", "denied\t", ""},
        {"a file of a supplementary group", project, "text\t0\t0\t13", "for projectx\n"},
        {"a /proc file that reports no size", "/proc/self/status", "text\t0\t0\t0", "Name:\tadmin-as-user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [head, rest] = Split(Run({"alice", "read", c.path, "0"}).out);
        EXPECT_EQ(head.substr(0, c.first_line.size()), c.first_line) << head;
        // Both comparisons are by prefix, so an empty expected text accepts any rest; for the
        // denied cases the head alone decides.
        EXPECT_EQ(rest.substr(0, c.text.size()), c.text);
    }
    // the process has become alice: her ids in its own status
    const std::string status = Run({"alice", "read", "/proc/self/status", "0"}).out;
    const std::string uid = rez_test::RunChild({"id", "-u", "alice"}).out;
    ASSERT_FALSE(uid.empty());
    // The tabs on both sides make the whole number match: uid 100 would not pass for 1000. The
    // line end that id prints is cut off first.
    EXPECT_NE(status.find("Uid:\t" + uid.substr(0, uid.find('\n')) + "\t"), std::string::npos) << status;
    EXPECT_EQ(Split(Run({"nosuchuser", "read", "/etc/hostname", "0"}).out).first,
              "refused\tthere is no account \"nosuchuser\"");
    // only root can become somebody else
    const std::string nobody = Run({"alice", "read", "/etc/hostname", "0"}, {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                                                              "--clear-groups", "--"}).out;
    EXPECT_EQ(Split(nobody).first, "refused\tonly root can become \"alice\"");
}

TEST_F(AsUser, TellsWhatAFileIsAndPagesALongOne) {
    // For these files the word before the first tab is compared, not the details after it. The
    // binary case gives its length, 3, because a plain literal would end at the zero byte and
    // leave the text "a".
    const struct {
        const char* name;
        std::string path;
        std::string first_word;
    } cases[] = {
        {"an empty file", File("empty", ""), "empty"},
        {"a binary file", File("binary", std::string("a\0b", 3)), "binary"},
        {"a device", "/dev/null", "special"},
        {"a folder", "/tmp/t", "folder"},
        {"nothing there", "/tmp/t/none", "missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = Split(Run({"alice", "read", c.path, "0"}).out).first;
        EXPECT_EQ(head.substr(0, head.find('\t')), c.first_word) << head;
    }
    ASSERT_EQ(::symlink("loop", "/tmp/t/loop"), 0);
    EXPECT_EQ(Split(Run({"alice", "read", "/tmp/t/loop", "0"}).out).first.substr(0, 5), "loop\t");
    // Opening a pipe for reading normally waits for a writer, and there is none here, so the
    // program has to answer without such a wait.
    ASSERT_EQ(::mkfifo("/tmp/t/pipe", 0644), 0);
    EXPECT_EQ(Split(Run({"alice", "read", "/tmp/t/pipe", "0"}).out).first.substr(0, 8), "special\t");

    std::string long_text;
    // A line is 23 bytes plus its digits, which makes 460000 + 88890 = 548890 bytes. The ten
    // rounds below are enough only if pages average at least 54889 bytes; otherwise the final
    // comparison fails.
    for (int i = 0; i < 20000; ++i) long_text += "line " + std::to_string(i) + " of the long file\n";
    const std::string path = File("long", long_text);
    std::string seen;
    std::string offset = "0";
    for (int pages = 0; pages < 10; ++pages) {
        const auto [head, rest] = Split(Run({"alice", "read", path, offset}).out);
        ASSERT_EQ(head.substr(0, 5), "text\t") << head;
        // Splits the head at its tabs; the push after the loop adds the last field, which no tab
        // follows.
        const std::vector<std::string> fields = [&] {
            std::vector<std::string> out;
            std::size_t start = 0, end;
            while ((end = head.find('\t', start)) != std::string::npos) out.push_back(head.substr(start, end - start)), start = end + 1;
            out.push_back(head.substr(start));
            return out;
        }();
        ASSERT_EQ(fields.size(), 4u);
        EXPECT_EQ(fields[1], offset);
        EXPECT_EQ(fields[3], std::to_string(long_text.size()));
        ASSERT_FALSE(rest.empty());
        EXPECT_EQ(rest.back(), '\n') << "a page ends at a line end";
        EXPECT_LE(rest.size(), kPageBytes);
        seen += rest;
        // A next offset of 0 marks the last page, so the loop must end before the sum below is
        // checked, which would not hold for it.
        if (fields[2] == "0") break;
        // The next offset is the present one plus the bytes just shown, so pages neither overlap
        // nor leave a gap.
        EXPECT_EQ(std::stoull(fields[2]), std::stoull(offset) + rest.size());
        offset = fields[2];
    }
    EXPECT_EQ(seen, long_text);
    // beyond the end: nothing more to show
    EXPECT_EQ(Split(Run({"alice", "read", path, std::to_string(long_text.size())}).out).first.substr(0, 6), "empty\t");
}

TEST_F(AsUser, ListsTheLinksAndTheNamesThatAreNotUtf8) {
    File("plain", "x\n");
    // The byte E9 is é in Latin-1, but alone it is not valid UTF-8, so the listing must carry the
    // name as caf%E9.
    File("caf\xe9", "latin\n");
    ASSERT_EQ(::symlink("/etc", "/tmp/t/to-etc"), 0);
    ASSERT_EQ(::symlink("/nowhere", "/tmp/t/dangling"), 0);
    ASSERT_EQ(::symlink("loop", "/tmp/t/loop"), 0);
    const std::string out = Run({"alice", "entries", "/tmp/t"}).out;
    EXPECT_EQ(out.substr(0, 8), "entries\n");
    EXPECT_EQ(out.find("\tplain\t"), std::string::npos) << "an ordinary entry is the daemon's to list";
    // The number after the type is the size, which for a link is the length of its target: 4 for
    // /etc, 8 for /nowhere. Link lines are matched in two halves, leaving what stands between them
    // unchecked.
    for (const char* line : {"entry\tto-etc\tl\t4\t", "\t/etc\tfolder\n", "entry\tdangling\tl\t8\t", "\t/nowhere\tmissing\n",
                             "entry\tloop\tl\t4\t", "\tloop\tloop\n", "entry\tcaf%E9\tf\t6\t"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // the escaped name reaches the file itself
    EXPECT_EQ(Split(Run({"alice", "read", "/tmp/t/caf%E9", "0"}).out).second, "latin\n");
    EXPECT_EQ(Split(Run({"alice", "entries", "/root"}).out).first.substr(0, 7), "failed\t");
}

}  // namespace
