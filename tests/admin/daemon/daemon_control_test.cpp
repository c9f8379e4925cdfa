// The daemon's runs end to end on a private host: the detached start, its
// directories and log, the command line, the control pipe and the shutdown.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "daemon_fixture.h"
#include "process/child_run.h"
#include "process/whole_file.h"

namespace drunamd_test {
namespace {

// The tests open, watch and replace the daemon's control FIFO under this fixed path, which does
// not depend on the installation directory.
const char* kPipePath = "/tmp/kov_adm_qq34.23_ezqdpipe";

// Uses lstat, so a symbolic link is judged itself and not its target. The mask 07777 can't yield
// 0xFFFF, so that value stands for a path that could not be examined; the tests compare with it to
// see that the FIFO is gone.
unsigned ModeOf(const std::string& path) {
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0xFFFF;
}

std::string ToolOutput(const std::vector<std::string>& argv) {
    return rez_test::RunChild(argv).out;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DrunamdControl : public DaemonHostTest {};

TEST_F(DrunamdControl, BareStartDetachesListensOnTheHostAddressAndStopsOnKill) {
    StartDaemon();
    const pid_t pid = install_->daemon_pid();
    const std::string session = ToolOutput({"ps", "-o", "sid=", "-p", std::to_string(pid)});
    // ps may pad the number with blanks and ends it with a newline; atoi skips the first and stops
    // at the second. A session id equal to the process id marks the leader of the session.
    EXPECT_EQ(std::atoi(session.c_str()), pid) << "a session leader";
    for (int standard = 0; standard <= 2; ++standard) {
        char target[256] = {};
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(standard);
        // readlink writes no terminating zero. One byte of the zeroed buffer is held back so that
        // the target still ends as a C string.
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "/dev/null") << standard;
    }
    const std::string listening = ToolOutput({"ss", "-Hltn"});
    EXPECT_TRUE(Contains(listening, "127.0.1.1:56033")) << listening;
    EXPECT_FALSE(Contains(listening, "0.0.0.0:56033")) << listening;
    Endpoint loopback = client_;
    loopback.address = "127.0.0.1";
    EXPECT_FALSE(Exchange(loopback, "GET /admindaemonV10/ping HTTP/1.0\r\n\r\n").received);

    for (const std::string& directory :
         {install_->misc_directory(), install_->log_directory(), install_->misc_directory() + "/tokens"})
        EXPECT_EQ(ModeOf(directory), 0700u) << directory;
    EXPECT_EQ(ModeOf(kPipePath), 0600u);
    const std::string log = install_->NewestLog();
    const std::regex line("Information: \\d\\d/\\d\\d/\\d\\d-\\d\\d:\\d\\d\\.\\d\\d: Attempting to start the daemon\\.\n");
    EXPECT_TRUE(std::regex_search(log, line)) << log;
    EXPECT_TRUE(Contains(log, "The daemon server is listening on 127.0.1.1:56033\n"));
    EXPECT_TRUE(Contains(log, "The daemon has been started successfully.\n"));

    const std::u16string token = Login(client_, "alice", "alice-pw");
    ASSERT_EQ(token.size(), 40u);
    const std::string logs_before_kill = install_->NewestLog();
    EXPECT_EQ(install_->Stop(), 1) << "a daemon run ends with status 1";
    EXPECT_EQ(ModeOf(kPipePath), 0xFFFFu) << "the FIFO goes";
    bool shut_down = false;
    // The match runs on into the next "Information: ", which shows that another entry follows the
    // end of the pipe server in the same file. All log files are searched, because the newest need
    // not be the daemon's own once another run has logged.
    for (const std::string& text : install_->LogFiles())
        shut_down |= Contains(text, "The named pipe server has been shut down.\nInformation: ") &&
                     Contains(text, "The daemon has been shut down.");
    EXPECT_TRUE(shut_down);
    EXPECT_EQ(ToolOutput({"ls", "-A", install_->misc_directory() + "/tokens"}), "") << "no session outlives it";
}

TEST_F(DrunamdControl, SecondStartIsRefusedAndTheRunningDaemonKeepsItsSessions) {
    StartDaemon();
    const std::u16string token = Login(client_, "alice", "alice-pw");
    ASSERT_FALSE(token.empty());
    const std::string session_directory = install_->misc_directory() + "/tokens/" + Utf8(token);
    ASSERT_EQ(ModeOf(session_directory), 0700u);
    // Keep the running daemon's log apart: the second start may take the same name.
    const std::string first_log = install_->log_directory() + "/a-first-run.log";
    // A rename leaves an open descriptor on the same file, so the running daemon goes on writing
    // to its log under the new name. The ping sent by the second start is looked for there.
    ASSERT_EQ(RunTool({"sh", "-c", "mv " + install_->log_directory() + "/d*.log " + first_log}), "");
    // The start detaches and the caller gets 0 before the outcome is known. The refusal can
    // therefore be seen only in the log, which has to be waited for.
    EXPECT_EQ(install_->Execute({}).exit_status, 0);
    EXPECT_TRUE(install_->WaitForLog("The daemon failed to start.")) << install_->NewestLog();
    EXPECT_TRUE(Contains(install_->NewestLog(), "GeneralError: ")) << install_->NewestLog();
    EXPECT_TRUE(Contains(install_->NewestLog(), "The daemon is already running.\n"));
    // The daemon logs the ping when it reads it, which may be after the second run has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Contains(rez_test::ReadWholeFile(first_log), "A ping on our named pipe has been received.") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(Contains(rez_test::ReadWholeFile(first_log), "A ping on our named pipe has been received."));
    EXPECT_EQ(ModeOf(session_directory), 0700u) << "the second start did not empty the token directory";
    EXPECT_EQ(Call(client_, "POST", "getexpiry", Token(token)).status, 200);
    EXPECT_EQ(install_->Stop(), 1);
}

// Opens the FIFO for writing as soon as the daemon reads it; -1 after ten seconds.
int OpenFifoWriter() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // With O_NONBLOCK, opening a FIFO for writing fails at once while nobody has it open for
        // reading, where a plain open would hang without limit. The loop repeats the attempt, and
        // a path that does not exist yet is retried in the same way.
        const int writer = ::open(kPipePath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0 || std::chrono::steady_clock::now() > deadline) return writer;
        std::this_thread::yield();
    }
}

TEST_F(DrunamdControl, OnlyTheBareShutdownWordStopsTheDaemon) {
    StartDaemon();
    // The daemon closing its reading end says it has read the word.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    // The watch has to be in place before the word is written, or the close could pass unseen.
    // IN_CLOSE_NOWRITE reports descriptors that were not open for writing, so closing the writer
    // of this test does not set it off.
    ASSERT_GE(::inotify_add_watch(watch, kPipePath, IN_CLOSE_NOWRITE), 0);
    const int writer = OpenFifoWriter();
    ASSERT_GE(writer, 0);
    // Nine bytes are the eight letters of the word and the newline. The newline makes it a
    // different text from the bare word, and the daemon must not act on it.
    ASSERT_EQ(::write(writer, "shutdown\n", 9), 9);
    ::close(writer);
    pollfd entry{watch, POLLIN, 0};
    // poll gives 1 once the event is there and 0 after ten seconds, so a daemon that never read
    // the word fails here.
    ASSERT_EQ(::poll(&entry, 1, 10000), 1);
    ::close(watch);
    const int pinger = OpenFifoWriter();
    ASSERT_GE(pinger, 0);
    ASSERT_EQ(::write(pinger, "ignore", 6), 6);
    ::close(pinger);
    // The ping was written after the other word had been read. Once its line is in the log, the
    // missing shutdown line shows that the first word was passed over and is not merely still
    // waiting.
    ASSERT_TRUE(install_->WaitForLog("A ping on our named pipe has been received."));
    EXPECT_FALSE(Contains(install_->NewestLog(), "A shutdown request has been received"));
    // The zero timeout looks at the process without waiting for it.
    EXPECT_EQ(WaitForExit(install_->daemon_pid(), std::chrono::milliseconds(0)), -1) << "still running";
    EXPECT_EQ(Call(client_, "GET", "ping").status, 200);
    EXPECT_EQ(install_->Stop(), 1);
}

// Finding no daemon does not count as a failed run: the exit status is 0 and the outcome stands in
// the log alone. The FIFO is there afterwards with mode 0600 although no daemon was started in
// this test.
TEST_F(DrunamdControl, KillWithoutADaemonSaysSoAndLeavesTheFifo) {
    const DaemonInstall::Run run = install_->Execute({"-kill"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out + run.err, "");
    const std::string log = install_->NewestLog();
    EXPECT_TRUE(Contains(log, "Attempting to kill the current daemon process."));
    EXPECT_TRUE(Contains(log, "Unable to kill the current daemon process."));
    EXPECT_EQ(ModeOf(kPipePath), 0600u);
}

TEST_F(DrunamdControl, PlantedFifoPathIsReplacedByTheDaemonsOwn) {
    // The link is planted before the start. A daemon that opened or changed the path as it found
    // it would reach /etc/passwd through the link, so the file's text is compared with the text
    // from before the start.
    ASSERT_EQ(::symlink("/etc/passwd", kPipePath), 0);
    const std::string passwd = rez_test::ReadWholeFile("/etc/passwd");
    StartDaemon();
    struct stat status{};
    ASSERT_EQ(::lstat(kPipePath, &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(rez_test::ReadWholeFile("/etc/passwd"), passwd);
    EXPECT_EQ(install_->Stop(), 1);
}

TEST_F(DrunamdControl, SwitchesExitCodesAndTheirLogLines) {
    const std::string invalid = "The command line passed to the application is invalid.\n";
    const std::string failed = "GeneralError: ";
    // The texts of a row must all occur in the newest log, but the loop does not check their
    // order. A refused command line ends with status 1, unlike the detached start, whose caller
    // sees 0.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int exit_status;
        std::vector<std::string> log_lines;
    } cases[] = {
        {"help", {"-help"}, 0,
         {"Information: ", "Starting the daemon as a short-lived control process.\n",
          "The daemon has been started successfully.\n", "The daemon has been shut down.\n"}},
        {"help as -?", {"-?"}, 0, {"The daemon has been started successfully.\n"}},
        {"help as /?", {"/?"}, 0, {"The daemon has been started successfully.\n"}},
        {"register, then kill, whatever the order",
         {"-kill", "-reg"},
         0,
         {"The daemon has been registered successfully.\nInformation: ", "Attempting to kill the current daemon process."}},
        {"unregister", {"-unregister"}, 0,
         {"Attempting to unregister the daemon.\n", "The daemon has been unregistered successfully.\n"}},
        {"createdb without a password", {"-createdb"}, 1, {invalid, "The daemon failed to start.\n"}},
        {"setpass with one password", {"-setpass", "old"}, 1, {invalid}},
        {"regapp followed by -keyword", {"-regapp", "-keyword", "k"}, 1, {invalid}},
        {"keyword without regapp", {"-keyword", "k"}, 1, {invalid}},
        {"reg with unreg", {"-reg", "-unreg"}, 1, {invalid}},
        {"another word", {"-start"}, 1, {failed, invalid, "The daemon failed to start.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DaemonInstall::Run run = install_->Execute(c.arguments);
        EXPECT_EQ(run.exit_status, c.exit_status);
        EXPECT_EQ(run.out + run.err, "") << "nothing is printed";
        const std::string log = install_->NewestLog();
        for (const std::string& line : c.log_lines) EXPECT_TRUE(Contains(log, line)) << line << "\nin:\n" << log;
        // Picks the one row that names -kill before -reg. find gives the first position of each
        // text, so the smaller offset belongs to the step that ran earlier, whatever the order of
        // the words.
        if (c.arguments.size() == 2 && c.arguments[0] == "-kill") {
            EXPECT_LT(log.find("registered successfully"), log.find("Attempting to kill")) << "register runs first";
        }
    }
}

TEST_F(DrunamdControl, EveryRunTrimsTheLogDirectoryToTenOldFiles) {
    ASSERT_EQ(install_->Execute({"-help"}).exit_status, 0);  // makes the directories
    // Clears away the log of the first run, so that the count starts from the files made below.
    ASSERT_EQ(RunTool({"sh", "-c", "rm -f " + install_->log_directory() + "/*"}), "");
    // Makes d1000000010.log up to d1000000021.log. The numbers have the same length, so sorting by
    // name and sorting by number give the same order.
    for (int index = 0; index < 12; ++index)
        rez_test::WriteWholeFile(install_->log_directory() + "/d10000000" + std::to_string(10 + index) + ".log", "old");
    ASSERT_EQ(::mkdir((install_->log_directory() + "/a-directory").c_str(), 0700), 0);
    ASSERT_EQ(install_->Execute({"-help"}).exit_status, 0);
    const std::string listing = ToolOutput({"ls", install_->log_directory()});
    // Ten of the twelve old files may stay, so the two lowest numbers, 10 and 11, have to go and
    // 12 is the first one kept.
    EXPECT_FALSE(Contains(listing, "d1000000010.log"));
    EXPECT_FALSE(Contains(listing, "d1000000011.log"));
    EXPECT_TRUE(Contains(listing, "d1000000012.log"));
    EXPECT_TRUE(Contains(listing, "d1000000021.log"));
    EXPECT_TRUE(Contains(listing, "a-directory")) << "directories are neither counted nor removed";
    // ls writes one name per line when its output is not a terminal, so the newlines count the
    // entries: 10 + 1 + 1 = 12.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 12) << listing;  // 10 old, the run's, the directory
}

TEST_F(DrunamdControl, ReleaseBuildWithoutTheToolkitRefusesToStart) {
    // A second installation with its own directory and binary; the one made by the fixture is not
    // started in this test.
    DaemonInstall release("/tmp/release", DRUNAMD_RELEASE_PATH);
    EXPECT_EQ(release.Execute({}).exit_status, 0) << "the shell sees 0 at once";
    ASSERT_TRUE(release.WaitForLog("The daemon failed to start.")) << release.NewestLog();
    const std::string log = release.NewestLog();
    EXPECT_TRUE(Contains(log, "Attempting to initialize the SSL subsystem for network traffic.\n"));
    EXPECT_TRUE(Contains(log, "GeneralError: "));
    EXPECT_TRUE(Contains(log, "The daemon failed to find a valid KOV Trokit implementation on this machine.\n"));
    EXPECT_TRUE(Contains(log, "Because the SSL subsystem could not be started, the process will now exit.\n"));
    EXPECT_FALSE(Contains(ToolOutput({"ss", "-Hltn"}), ":56033"));
}

TEST_F(DrunamdControl, ASilentClientStopsNobody) {
    StartDaemon();
    // The blank line that ends the head is missing, so the daemon has to go on waiting for the
    // rest of the request.
    const int silent = OpenStalledConnection(client_, "POST /admindaemonV10/getexpiry HTTP/1.0\r\n");
    ASSERT_GE(silent, 0);
    // The length is passed because the text contains a zero byte, at which a string made from the
    // bare literal would end. It is 34 bytes of request line, 4 of line ends, the zero byte and
    // the a, together 40. Those two bytes of body are too few for the user name and password that
    // auth reads.
    const int silent_in_body = OpenStalledConnection(client_, std::string("POST /admindaemonV10/auth HTTP/1.0\r\n\r\n\0a", 40));
    ASSERT_GE(silent_in_body, 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(client_, "GET", "ping").status, 200);
    EXPECT_FALSE(Login(client_, "alice", "alice-pw").empty());
    // The limit covers the ping and the login together, measured while both stalled connections
    // are still open. A daemon serving one client at a time would be stuck behind them.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ::close(silent);
    ::close(silent_in_body);
    EXPECT_EQ(install_->Stop(), 1);
}

}  // namespace
}  // namespace drunamd_test
