// Registered applications and the process methods against the release daemon
// over TLS: -regapp and -unregapp, execproc, enumproc and killproc, with
// programs of two accounts.
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "process/whole_file.h"
#include "tls_fixture.h"

namespace drunamd_test {
namespace {

// Both files are created by SetUp for each test. The tests then change, replace or delete them to
// upset a registration.
const char* kReport = "/tmp/progs/report";
const char* kNap = "/tmp/progs/nap";

// The first 32 characters of md5sum's output are the hex digest, with the file name after it. The
// digest is raised to capitals because the apps file is expected to hold it that way.
std::string Md5Upper(const std::string& path) {
    std::string sum = rez_test::RunChild({"md5sum", path}).out.substr(0, 32);
    for (char& c : sum) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return sum;
}

// Signal 0 delivers nothing and only checks that the pid can be signalled. A zombie still counts
// as alive, so callers waiting for an end must look at its state too.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Returns an empty string when the link cannot be read, for example because the process is gone.
// readlink writes no terminating zero, so the text is built from the returned length.
std::string FileLink(const std::string& path) {
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// Waits for a condition with a generous deadline.
template <typename Condition>
bool Eventually(Condition condition) {
    // The steady clock keeps the limit correct when the system time is changed. The condition is
    // tested before the first look at the deadline, so it runs at least once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The pids of the processes of this private host running the program. Other
// tests' private hosts run programs of the same path at the same time; they
// are told apart by their mount namespace.
std::vector<pid_t> Running(const std::string& program) {
    std::vector<pid_t> pids;
    const std::string own_namespace = FileLink("/proc/self/ns/mnt");
    // With -f the pattern is matched against the whole command line, and ^ ties it to the start. A
    // setpriv that merely names the program as an argument is therefore not counted until it has
    // become that program.
    const std::string out = rez_test::RunChild({"pgrep", "-f", "^" + program}).out;
    // One pid per line: atoi stops at the newline, and the search then moves just past it.
    for (std::size_t at = 0; at < out.size();) {
        const pid_t pid = std::atoi(out.c_str() + at);
        // A process that ended after pgrep saw it yields an empty link, which differs from the own
        // namespace, so it is dropped.
        if (FileLink("/proc/" + std::to_string(pid) + "/ns/mnt") == own_namespace) pids.push_back(pid);
        at = out.find('\n', at);
        if (at == std::string::npos) break;
        ++at;
    }
    return pids;
}

// Gives each test two programs to register, a directory for their output, and short forms of the
// calls. Install changes the apps file through the command line, while Exec and Kill send requests
// over the connection in tls_, so a test can change registrations under a running daemon.
class DaemonPrograms : public TlsDaemonTest {
protected:
    void SetUp() override {
        TlsDaemonTest::SetUp();
        // A skip or fatal assertion in the base SetUp returns only from that function, so it has
        // to be checked before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        CreateDatabase("S3cret");
        ASSERT_EQ(RunTool({"mkdir", "-p", "/tmp/progs", "/tmp/out"}), "");
        // Programs started for alice run under her uid and must be able to create files here,
        // hence write access for everyone.
        ASSERT_EQ(::chmod("/tmp/out", 01777), 0);
        // Writes its user, its directory and each argument on a line of its own.
        rez_test::WriteWholeFile(kReport, "#!/bin/sh\n{ id -u; pwd; echo \"$#\"; printf '%s\\n' \"$0\" \"$@\"; } "
                                          "> /tmp/out/report.new && mv /tmp/out/report.new /tmp/out/report\n");
        ASSERT_EQ(::chmod(kReport, 0755), 0);
        // A copy of sleep has a path of its own, so it can be registered, and found by pgrep,
        // apart from other sleeps.
        ASSERT_EQ(RunTool({"cp", "/bin/sleep", kNap}), "");
    }
    // Refused registrations are expected to exit with 0 as well, so callers must read the log or
    // the apps file to learn the outcome.
    DaemonInstall::Run Install(const std::vector<std::string>& arguments) {
        const DaemonInstall::Run run = install_->Execute(arguments);
        EXPECT_EQ(run.exit_status, 0);
        return run;
    }
    std::string Apps() { return FileText(Misc("apps")); }
    // The marker keeps an absent file distinct from an empty one in comparisons.
    static std::string FileText(const std::string& path) {
        return ::access(path.c_str(), F_OK) == 0 ? rez_test::ReadWholeFile(path) : "<missing>";
    }
    Answer Post(const std::string& method, const Body& body) { return Call(tls_, "POST", method, body); }
    // The body holds token, one byte of mode, name and a 32-bit argument count, followed by that
    // many strings. The count must agree with the words appended after it.
    Answer Exec(const std::u16string& token, std::uint8_t mode, const std::u16string& name,
                const std::vector<std::u16string>& arguments) {
        Body body = Body().String(token).U8(mode).String(name).U32(static_cast<std::uint32_t>(arguments.size()));
        for (const std::u16string& word : arguments) body.String(word);
        return Call(tls_, "POST", "execproc", body);
    }
    Answer Kill(const std::u16string& token, std::uint32_t pid) {
        return Post("killproc", Body().String(token).U32(pid));
    }
};

TEST_F(DaemonPrograms, RegAppWritesThreeLinesAndEveryRefusalKeepsTheFile) {
    Install({"-regapp", kNap, "-keyword", "nap"});
    // A record is three lines: path, checksum and keyword. The third line stays, empty, when no
    // keyword is given.
    EXPECT_EQ(Apps(), std::string(kNap) + "\n" + Md5Upper(kNap) + "\nnap\n");
    EXPECT_TRUE(Contains(install_->NewestLog(), "App /tmp/progs/nap with keyword nap has been registered successfully.\n"));
    EXPECT_EQ(::access(Misc("apps.tmp").c_str(), F_OK), -1);
    const std::string registered = Apps();
    // The cases cover a relative path, a missing file, a directory, a keyword in use, a keyword
    // with a slash, a keyword of 128 characters, a path of 1105 characters and an unknown name.
    // The long path does not exist either, yet the message about storing it is the one expected.
    const struct {
        std::vector<std::string> words;
        std::string text;
    } refusals[] = {
        {{"-regapp", "progs/nap"}, "Failed to register progs/nap:  an absolute path to the file must be provided.\n"},
        {{"-regapp", "/tmp/progs/none"}, "Failed to register /tmp/progs/none:  the file does not exist.\n"},
        {{"-regapp", "/tmp/progs"}, "Failed to register /tmp/progs.\n"},
        {{"-regapp", kReport, "-keyword", "nap"}, "The application keyword nap is already in use.\n"},
        {{"-regapp", kReport, "-keyword", "a/b"}, "The application keyword a/b is invalid - it contains the slash character.\n"},
        {{"-regapp", kReport, "-keyword", std::string(128, 'k')}, "cannot be stored in the apps file.\n"},
        {{"-regapp", "/opt/" + std::string(1100, 'p')}, "the path cannot be stored in the apps file.\n"},
        {{"-unregapp", "nope"}, "nope is not a registered application path or keyword\n"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.text);
        Install(c.words);
        EXPECT_TRUE(Contains(install_->NewestLog(), c.text)) << install_->NewestLog();
        EXPECT_EQ(Apps(), registered);
    }
    Install({"-regapp", kReport});
    Install({"-regapp", kNap});
    EXPECT_TRUE(Contains(install_->NewestLog(), "The file /tmp/progs/nap is already registered: replacing with new app info.\n"));
    // Registering nap again without a keyword clears the old one, and its record keeps its place
    // ahead of report.
    EXPECT_EQ(Apps(), std::string(kNap) + "\n" + Md5Upper(kNap) + "\n\n" + kReport + "\n" + Md5Upper(kReport) + "\n\n");
    Install({"-unregapp", kReport});
    EXPECT_TRUE(Contains(install_->NewestLog(), "App /tmp/progs/report has been unregistered successfully.\n"));
    EXPECT_EQ(Apps(), std::string(kNap) + "\n" + Md5Upper(kNap) + "\n\n");
    EXPECT_EQ(::access(Misc("apps.tmp").c_str(), F_OK), -1);
}

TEST_F(DaemonPrograms, ExecprocRunsRegisteredProgramsAsTheUserWithTheirArgumentsUnchanged) {
    Install({"-regapp", kReport, "-keyword", "report"});
    StartDaemon();
    const std::u16string alice = Login(tls_, "alice", "alice-pw");
    ASSERT_EQ(alice.size(), 40u);
    // The trailing newline of id is kept, so the comparison below takes the report's first line
    // with its newline.
    const std::string alice_uid = rez_test::RunChild({"id", "-u", "alice"}).out;

    // Blanks, both kinds of quotes, command substitution, separators and an empty word: a shell in
    // between would split, expand or lose them.
    const std::vector<std::u16string> words = {u"two words", u"'quoted' \"too\"", u"$(id) `id` ; | &", u""};
    for (const std::u16string& name : {std::u16string(u"/tmp/progs/report"), std::u16string(u"report")}) {
        ::unlink("/tmp/out/report");
        // The earlier report is removed first, so one left by the previous round cannot satisfy
        // the checks.
        ASSERT_EQ(Exec(alice, 1, name, words).status, 200);
        // Mode 1 answers at the program's end: its report is there.
        const std::string report = FileText("/tmp/out/report");
        EXPECT_EQ(report.substr(0, report.find('\n') + 1), alice_uid);
        EXPECT_TRUE(Contains(report, "\n" + install_->misc_directory() + "/tokens/")) << report;
        EXPECT_TRUE(Contains(report, "\n4\n/tmp/progs/report\ntwo words\n'quoted' \"too\"\n$(id) `id` ; | &\n\n")) << report;
    }

    // The limit is tested from both sides: 1023 arguments are accepted, and one more is answered
    // with 500.
    std::vector<std::u16string> many(1023, u"x");
    ::unlink("/tmp/out/report");
    EXPECT_EQ(Exec(alice, 1, u"report", many).status, 200);
    EXPECT_TRUE(Contains(FileText("/tmp/out/report"), "\n1023\n"));
    many.push_back(u"x");
    EXPECT_EQ(Exec(alice, 1, u"report", many).status, 500);

    EXPECT_EQ(Exec(std::u16string(40, u'0'), 1, u"/tmp/progs/unknown", {}).status, 401) << "the token first";
    EXPECT_EQ(Exec(alice, 1, u"/tmp/progs/unknown", {}).status, 403);
    EXPECT_EQ(Exec(alice, 1, u"report", {}).status, 200);
    // An added # is only a comment to the shell, so the script would still run. The 403 therefore
    // comes from the changed checksum.
    rez_test::WriteWholeFile(kReport, rez_test::ReadWholeFile(kReport) + "#");
    EXPECT_EQ(Exec(alice, 1, u"report", {}).status, 403);
    const std::string log = install_->NewestLog();
    EXPECT_TRUE(Contains(log, "The client from 127.0.0.1 attempted to start a non-registered application.\n")) << log;
    EXPECT_TRUE(Contains(log, "The file /tmp/progs/report has changed since being registered, therefore access to the file is denied.\n"));

    // A change to the apps file is seen at the next lookup, even within the same second.
    Install({"-regapp", kReport, "-keyword", "report"});
    EXPECT_EQ(Exec(alice, 1, u"report", {}).status, 200);
    // The mode is not part of the content, so the checksum still matches and the lookup passes.
    // The failure comes at the start of the program, as 500 and not 403.
    ASSERT_EQ(::chmod(kReport, 0644), 0);
    Install({"-regapp", kReport, "-keyword", "report"});
    EXPECT_EQ(Exec(alice, 1, u"report", {}).status, 500) << "a file that cannot be executed";
}

TEST_F(DaemonPrograms, EnumprocListsEveryProcessAndKillprocKillsOnlyRegisteredPrograms) {
    Install({"-regapp", kNap, "-keyword", "nap"});
    // A zombie and a process whose name holds a blank, both children of the test.
    const pid_t zombie = ::fork();
    // The child stays a zombie because the test reaps it only at its end. _exit leaves without
    // running the exit handlers copied from the parent.
    if (zombie == 0) ::_exit(0);
    const pid_t blank = ::fork();
    if (blank == 0) {
        ::prctl(PR_SET_NAME, "two words");
        ::pause();
        ::_exit(0);
    }
    StartDaemon();
    const std::u16string alice = Login(tls_, "alice", "alice-pw");
    const std::u16string root = Login(tls_, "root", "root-pw");
    ASSERT_EQ(alice.size(), 40u);
    ASSERT_EQ(root.size(), 40u);
    // fork returns before the child has set its name, so the listing has to wait for it.
    ASSERT_TRUE(Eventually([&] { return Contains(FileText("/proc/" + std::to_string(blank) + "/status"), "two words"); }));

    // Taken before the request, so a process started in between cannot be missed by the comparison
    // below.
    const std::string ps = rez_test::RunChild({"ps", "-e", "-o", "pid="}).out;
    const Answer listing = Post("enumproc", Body().String(alice));
    ASSERT_EQ(listing.status, 200);
    BodyReader reader(listing.body);
    const auto count = reader.U32();
    ASSERT_TRUE(count && *count >= 1);
    std::set<pid_t> listed;
    // Each entry is a 32-bit pid, a byte of flag and a name. For alice the zombie carries flag 1
    // and the daemon 0, and the name "two words" is cut at its blank.
    for (std::uint32_t index = 0; index < *count; ++index) {
        const auto pid = reader.U32();
        const auto flag = reader.U8();
        const auto name = reader.String();
        ASSERT_TRUE(pid && flag && name);
        listed.insert(static_cast<pid_t>(*pid));
        if (static_cast<pid_t>(*pid) == zombie) {
            EXPECT_EQ(*flag, 1);
        } else if (static_cast<pid_t>(*pid) == blank) {
            EXPECT_EQ(Utf8(*name), "two");
        } else if (static_cast<pid_t>(*pid) == install_->daemon_pid()) {
            EXPECT_EQ(*flag, 0);
        }
    }
    // Nothing may follow the last entry, which proves that the count agrees with the body.
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_TRUE(listed.count(install_->daemon_pid()));
    EXPECT_TRUE(listed.count(zombie));
    for (std::size_t at = 0; at < ps.size();) {
        const pid_t pid = std::atoi(ps.c_str() + at);
        // Processes that have ended since the snapshot, such as ps itself, are left out.
        if (pid > 0 && Alive(pid)) {
            EXPECT_TRUE(listed.count(pid)) << pid;
        }
        at = ps.find('\n', at);
        if (at == std::string::npos) break;
        ++at;
    }

    // Mode 0 answers while the program runs on.
    ASSERT_EQ(Exec(alice, 0, u"nap", {u"300"}).status, 200);
    ASSERT_TRUE(Eventually([] { return !Running(kNap).empty(); }));
    const pid_t napping = Running(kNap).front();
    // The same bytes as nap under a path that was not registered, so a matching checksum alone
    // must not permit the kill.
    ASSERT_EQ(RunTool({"cp", "/bin/sleep", "/tmp/progs/other"}), "");
    const pid_t hers = rez_test::StartChild({"setpriv", "--reuid=alice", "--regid=alice", "--clear-groups",
                                             "/tmp/progs/other", "300"});
    ASSERT_GT(hers, 0);
    // setpriv turns into the program under the same pid. Until then the pid would still belong to
    // setpriv.
    ASSERT_TRUE(Eventually([] { return !Running("/tmp/progs/other").empty(); }));
    EXPECT_EQ(Kill(alice, static_cast<std::uint32_t>(hers)).status, 403) << "her own, not registered";
    EXPECT_TRUE(Alive(hers));
    ::kill(hers, SIGKILL);
    rez_test::WaitChild(hers, std::chrono::seconds(30));
    EXPECT_EQ(Kill(root, static_cast<std::uint32_t>(blank)).status, 403) << "not registered, even for root";
    EXPECT_TRUE(Alive(blank));
    EXPECT_EQ(Kill(alice, static_cast<std::uint32_t>(install_->daemon_pid())).status, 500);
    EXPECT_TRUE(Contains(install_->NewestLog(), "The client from 127.0.0.1 unsuccessfully tried to kill the daemon process."));
    // To kill(), pid 0 means the caller's whole process group, and 0xFFFFFFFF becomes -1, meaning
    // every process it may signal. Both must be refused before any signal is sent.
    EXPECT_EQ(Kill(alice, 0).status, 500);
    EXPECT_EQ(Kill(alice, 0xFFFFFFFFu).status, 500);
    EXPECT_TRUE(Alive(napping));

    // bob's registered program, seen with alice's token: its link is closed to her.
    const pid_t bobs = rez_test::StartChild({"setpriv", "--reuid=bob", "--regid=bob", "--clear-groups", kNap, "300"});
    ASSERT_GT(bobs, 0);
    // Two are expected: alice's nap, which survived the refusals above, and bob's.
    ASSERT_TRUE(Eventually([&] { return Running(kNap).size() == 2; }));
    EXPECT_EQ(Kill(alice, static_cast<std::uint32_t>(bobs)).status, 500);
    EXPECT_TRUE(Alive(bobs));

    EXPECT_EQ(Kill(alice, static_cast<std::uint32_t>(napping)).status, 200);
    // A killed process that its parent has not yet reaped still answers signal 0, so the zombie
    // state counts as ended.
    EXPECT_TRUE(Eventually([&] { return !Alive(napping) || Contains(FileText("/proc/" + std::to_string(napping) + "/status"), "zombie"); }));
    // The same pid that alice was refused is killed with root's token, so that refusal depended on
    // the user and not on the program.
    EXPECT_EQ(Kill(root, static_cast<std::uint32_t>(bobs)).status, 200);
    rez_test::WaitChild(bobs, std::chrono::seconds(30));
    ::kill(blank, SIGKILL);
    ::waitpid(blank, nullptr, 0);
    ::waitpid(zombie, nullptr, 0);
}

// The registration check of killproc runs in the child as the token's user and
// logs there: what it finds decides the answer, and its lines reach the log.
TEST_F(DaemonPrograms, KillprocOfAChangedOrDeletedProgramFileAnswersWhatTheCheckFound) {
    Install({"-regapp", kNap, "-keyword", "nap"});
    // Started as from a shell, with nothing open above 2: its log is descriptor 3.
    ASSERT_EQ(::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC), 0);
    StartDaemon();
    // A position of 0 means that the link begins with the log directory.
    ASSERT_EQ(FileLink("/proc/" + std::to_string(install_->daemon_pid()) + "/fd/3").find(install_->log_directory()), 0u);
    const std::u16string alice = Login(tls_, "alice", "alice-pw");
    ASSERT_EQ(alice.size(), 40u);
    ASSERT_EQ(Exec(alice, 0, u"nap", {u"300"}).status, 200);
    ASSERT_EQ(Exec(alice, 0, u"nap", {u"301"}).status, 200);
    ASSERT_TRUE(Eventually([] { return Running(kNap).size() == 2; }));
    // Two naps, one for each case below. Which pid slept for 300 and which for 301 does not
    // matter, since both run the same file.
    const std::vector<pid_t> naps = Running(kNap);
    const auto ended = [](pid_t pid) {
        return !Alive(pid) || Contains(FileText("/proc/" + std::to_string(pid) + "/status"), "zombie");
    };

    // Deleted since it started: still registered, so it is killed.
    ASSERT_EQ(::unlink(kNap), 0);
    EXPECT_EQ(Kill(alice, static_cast<std::uint32_t>(naps[0])).status, 200);
    EXPECT_TRUE(Eventually([&] { return ended(naps[0]); }));
    EXPECT_TRUE(Contains(install_->NewestLog(), "A registered app no longer exists: /tmp/progs/nap.\n"))
        << install_->NewestLog();
    EXPECT_FALSE(Contains(install_->NewestLog(), "tried to kill the daemon process"));

    // Replaced by another file: refused, and the check says why.
    ASSERT_EQ(RunTool({"cp", "/bin/true", kNap}), "");
    const std::string shown = std::to_string(naps[1]);
    EXPECT_EQ(Kill(alice, static_cast<std::uint32_t>(naps[1])).status, 403);
    EXPECT_FALSE(ended(naps[1]));
    std::string log = install_->NewestLog();
    EXPECT_TRUE(Contains(log, "The file /tmp/progs/nap has changed since being registered, therefore access to the "
                              "file is denied.\n"))
        << log;
    EXPECT_TRUE(Contains(log, "The client from 127.0.0.1 does not have the permissions to kill the process id " +
                                  shown + ".\n"));

    // An apps file she may see but not read: the child's refresh fails, says so, and nothing is registered.
    struct stat misc {};
    ASSERT_EQ(::stat(install_->misc_directory().c_str(), &misc), 0);
    // Mode 0711 lets alice pass through the directory, and 0600 on the apps file keeps her from
    // opening it. The program file is still the replaced one, so the log line is what tells this
    // 403 from the one before.
    ASSERT_EQ(::chmod(install_->misc_directory().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(Misc("apps").c_str(), 0600), 0);
    EXPECT_EQ(Kill(alice, static_cast<std::uint32_t>(naps[1])).status, 403);
    EXPECT_FALSE(ended(naps[1]));
    log = install_->NewestLog();
    EXPECT_TRUE(Contains(log, "Failed to open the registered apps file: " + Misc("apps") + ".\n")) << log;
    // The mask drops the file type bits that stat puts into st_mode, leaving the permissions to
    // restore.
    ASSERT_EQ(::chmod(install_->misc_directory().c_str(), misc.st_mode & 07777), 0);
    ::kill(naps[1], SIGKILL);
}

}  // namespace
}  // namespace drunamd_test
