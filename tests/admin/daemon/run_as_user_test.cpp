// Run-as-user work on a private host: the child's identity, descriptors and
// directory, and how its outcome reaches the request.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "admin/daemon/methods/run_as_user.h"
#include "admin/daemon/net/base_socket.h"
#include "admin/daemon/sessions/user_account.h"
#include "daemon_process.h"
#include "process/loopback_port.h"
#include "session_fixture.h"

namespace drunamd_test {
namespace {

// A request object on a real connection from 127.0.0.1.
class DrunamdRunAsUser : public SessionHostTest {
protected:
    void SetUp() override {
        SessionHostTest::SetUp();
        // The base's skip or fatal failure only leaves the base's SetUp, so it has to be asked for
        // here before anything touches a host that was not set up.
        if (IsSkipped() || HasFatalFailure()) return;
        // The base's TearDown deletes this table.
        g.tokens = new ActiveTokens(sstring(g.token_directory.c_str()));
        ASSERT_TRUE(g.tokens->IsValid());
        g.running.store(true);
        const int port = rez_test::FreeLoopbackPort();
        ASSERT_TRUE(listener_.CreateStreamServer(port, 128, sstring("127.0.0.1")));
        client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<std::uint16_t>(port));
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the connection into the listener's backlog before anyone accepts
        // it. That lets this one thread connect and send first and only then call WaitForRequest.
        ASSERT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
        const char head[] = "POST /admindaemonV10/enumdir HTTP/1.0\r\n\r\n";
        // The size less one leaves out the string's closing NUL, which is no part of the request.
        ASSERT_EQ(::send(client_, head, sizeof head - 1, 0), static_cast<ssize_t>(sizeof head - 1));
        connection_.reset(listener_.WaitForRequest());
        ASSERT_TRUE(connection_ && connection_->BeginSession());
        request_ = std::make_unique<HTTPServerSocket>(connection_.get());
        unsigned long error = 0;
        ASSERT_TRUE(g.tokens->Authenticate(sstring("127.0.0.1"), sstring("alice"), sstring("alice-pw"), token_, &error));
        session_directory_ = sstring(Main_GetFullTokenDirectory(sstring("127.0.0.1"), token_)).c_str();
        ASSERT_FALSE(session_directory_.empty());
    }
    void TearDown() override {
        // The request was built on the connection's raw pointer, so it goes first.
        request_.reset();
        connection_.reset();
        if (client_ >= 0) ::close(client_);
        g.running.store(false);
        SessionHostTest::TearDown();
    }
    // Runs the body as the session's user and gives back RunAsUser's own verdict. The answer is
    // cleared each time, but the request and its return code carry over from one run to the next
    // within a test.
    bool Run(ChildBody body, void* argument = nullptr) {
        answer_.clear();
        return RunAsUser(body, *request_, token_, argument, messages_, RunAsUserOptions{session_directory_}, answer_);
    }
    std::string Answer() const { return std::string(answer_.begin(), answer_.end()); }

    BaseSocket listener_;
    std::unique_ptr<BaseSocket> connection_;
    std::unique_ptr<HTTPServerSocket> request_;
    int client_ = -1;
    sstring token_;
    std::string session_directory_;
    MessageMap messages_;
    std::vector<std::uint8_t> answer_;
};

// Runs in the child and puts what it finds into one line of text, because a failed expectation
// there would not reach the test's process. The line reads: real and effective uid, real and
// effective gid, "groups" and their numbers, "cwd" and the directory, then two verdicts.
bool ReportIdentity(HTTPServerSocket& request, sstring, void* argument) {
    std::string report = std::to_string(::getuid()) + " " + std::to_string(::geteuid()) + " " +
                         std::to_string(::getgid()) + " " + std::to_string(::getegid()) + " groups";
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    for (int index = 0; index < count; ++index) report += " " + std::to_string(groups[index]);
    char directory[4096] = {};
    report += std::string(" cwd ") + (::getcwd(directory, sizeof directory) ? directory : "?");
    // Going back to root succeeds if any of the user ids was left at 0, so this shows whether the
    // change of user is final. It comes after the ids were read, as a success would alter them.
    report += ::setuid(0) == 0 || ::seteuid(0) == 0 ? " root-again" : " root-gone";
    // The pointer still works in the child, which has a copy of the parent's memory. fcntl fails
    // on a descriptor that is not open, so -1 means that the daemon's file was closed on the way.
    const int kept_open = *static_cast<int*>(argument);
    report += ::fcntl(kept_open, F_GETFD) == -1 ? " closed" : " inherited";
    return request.sendData(report.data(), report.size());
}

bool Write600Bytes(HTTPServerSocket& request, sstring, void*) {
    std::string bytes(600, 'x');
    // The alphabet repeats every 26 bytes. 23 rounds make 598, so the last two bytes, 598 and 599,
    // are "ab", and a lost or doubled piece would shift them.
    for (std::size_t index = 0; index < bytes.size(); ++index) bytes[index] = static_cast<char>('a' + index % 26);
    return request.sendData(bytes.data(), bytes.size());
}

bool WriteThenFail(HTTPServerSocket& request, sstring, void*) {
    request.sendData("partial", 7);
    // The test expects "Errno = 2" in the log, which is ENOENT, so errno is set right before the
    // code is reported.
    errno = ENOENT;
    request.setReturnCode(HTTPServerSocket::RC_NOT_FOUND);
    return false;
}

bool WriteThenDie(HTTPServerSocket& request, sstring, void*) {
    // Bytes are sent before the death so that there is a partial answer to throw away.
    request.sendData("partial", 7);
    ::raise(SIGKILL);
    return true;
}

// A file is the proof that the body ran, since a variable changed in the child would stay
// unchanged in the parent.
bool LeaveAMark(HTTPServerSocket&, sstring, void*) {
    ::close(::open("/tmp/ran", O_CREAT | O_WRONLY, 0666));
    return true;
}

// Logs, then leaves a mark: a child that waits on the log never gets to the mark.
bool LogThenMark(HTTPServerSocket& request, sstring, void*) {
    AppError_Message(sstring("A line from the child."));
    AppInfo_Message(sstring("Another line from the child."));
    ::close(::open("/tmp/logged", O_CREAT | O_WRONLY, 0666));
    return request.sendData("done", 4);
}

// The whole line of the text that holds the part; empty when none does.
std::string LineWith(const std::string& text, const std::string& part) {
    const std::size_t at = text.find(part);
    if (at == std::string::npos) return "";
    const std::size_t start = text.rfind('\n', at);
    const std::size_t begin = start == std::string::npos ? 0 : start + 1;
    // On a last line without a newline, find gives npos. Less begin that is still larger than what
    // remains, so substr runs to the end of the text.
    return text.substr(begin, text.find('\n', at) - begin);
}

// True when the file is there within the limit (watched, not polled).
bool AppearsWithin(const std::string& directory, const std::string& name, std::chrono::milliseconds limit) {
    // The watch is set before the first look at the file. A file made between a look and the poll
    // then leaves an event behind, and the poll returns at once instead of sleeping through it.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(watch, directory.c_str(), IN_CREATE);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool there = false;
    while (!(there = ::access((directory + "/" + name).c_str(), F_OK) == 0)) {
        // Less than a whole millisecond left counts as 0 and ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{watch, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) > 0) {
            // The events are read only to empty the queue, or the next poll would return at once.
            // Their content does not matter: any new file in the directory wakes the loop, and
            // access decides whether it was the right one.
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
    }
    ::close(watch);
    return there;
}

TEST_F(DrunamdRunAsUser, ChildLogsThroughTheDaemonAndNeverWaitsOnTheDaemonsLog) {
    // The first run has a free log and shows that both lines arrive under their types. Its mark is
    // removed afterwards, so the mark awaited further down can only come from the second run.
    ASSERT_TRUE(Run(LogThenMark));
    EXPECT_EQ(Answer(), "done");
    EXPECT_TRUE(LineWith(Log(), "A line from the child.").starts_with("GeneralError: ")) << Log();
    EXPECT_TRUE(LineWith(Log(), "Another line from the child.").starts_with("Information: ")) << Log();
    ::unlink("/tmp/logged");

    // A second output of GeneralError lines on a FIFO that nobody reads yet: a
    // thread writing a long line there holds the type's lock until it is drained.
    ASSERT_EQ(::mkfifo("/tmp/stuck-log", 0600), 0);
    // With O_NONBLOCK the read end opens although there is no writer yet. It must be open before
    // the log output is made, because opening a FIFO for writing would otherwise wait for a
    // reader.
    const int reader = ::open("/tmp/stuck-log", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // A pipe of 4096 bytes cannot take the line of 65536 characters, so its writer has to stop
    // halfway.
    ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    ASSERT_TRUE(g.log.CreateLogOutput(1, DERULogging::LOG_OUT_FILE, sstring("/tmp/stuck-log"), true, 0));
    ASSERT_TRUE(g.log.AssociateLogType(1, LOGTYPE_GENERAL_ERROR));
    char drained[65536];
    // Anything written while the output was set up is taken out here, so that the next readable
    // byte belongs to the long line.
    while (::read(reader, drained, sizeof drained) > 0) {
    }
    std::thread writer([] { AppError_Message(sstring(std::string(65536, 'w').c_str())); });
    pollfd readable{reader, POLLIN, 0};
    // Bytes in the pipe prove that the write has begun, and the rest cannot fit until someone
    // reads. The fork below thus happens while the lock is held.
    ASSERT_EQ(::poll(&readable, 1, 30000), 1) << "the writer is inside its write";

    // Runs in a thread of its own because the daemon's side waits on the same blocked log, and
    // this thread has to stay free to drain it.
    auto run = std::async(std::launch::async, [this] { return Run(LogThenMark); });
    const bool child_went_on = AppearsWithin("/tmp", "logged", std::chrono::seconds(20));
    EXPECT_TRUE(child_went_on) << "the child waited on a lock held at the fork";
    // A stuck child is killed so that the run can end and the test fails instead of hanging.
    if (!child_went_on)
        for (const pid_t child : ChildrenOfThisProcess()) ::kill(child, SIGKILL);
    // Drained, the writer and then the daemon's copies of the child's lines go on.
    while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        // The wait is limited to 100 ms so that the loop notices a finished run even when nothing
        // more is written.
        pollfd more{reader, POLLIN, 0};
        if (::poll(&more, 1, 100) > 0)
            while (::read(reader, drained, sizeof drained) > 0) {
            }
    }
    writer.join();
    EXPECT_EQ(run.get(), child_went_on);
    // The output is switched off before its only reader closes, as a later error line would
    // otherwise be written to a pipe without a reader.
    ASSERT_TRUE(g.log.EnableLogOutput(1, false));
    ::close(reader);
    std::size_t lines = 0;
    const std::string log = Log();
    for (std::size_t at = log.find("A line from the child."); at != std::string::npos;
         at = log.find("A line from the child.", at + 1))
        ++lines;
    // One line comes from the first run and one from the second, if its child got that far. More
    // would mean that a line was logged twice.
    EXPECT_EQ(lines, child_went_on ? 2u : 1u);
}

TEST_F(DrunamdRunAsUser, ChildIsTheUserWithItsGroupsInTheSessionDirectoryAndHoldsNoDaemonDescriptor) {
    int daemon_file = ::open("/etc/passwd", O_RDONLY);  // without close-on-exec, like a careless library's
    ASSERT_TRUE(Run(ReportIdentity, &daemon_file));
    ::close(daemon_file);
    const auto alice = LookupAccount("alice", true);
    ASSERT_TRUE(alice);
    // The ids appear in pairs, real and effective, so a child that changed only the effective ones
    // would not match this beginning.
    const std::string ids = std::to_string(alice->uid) + " " + std::to_string(alice->uid) + " " +
                            std::to_string(alice->gid) + " " + std::to_string(alice->gid) + " groups";
    const std::string answer = Answer();
    EXPECT_TRUE(answer.starts_with(ids)) << answer;
    const group* staff = ::getgrnam("projectx");
    ASSERT_NE(staff, nullptr);
    EXPECT_NE(answer.find(" " + std::to_string(staff->gr_gid)), std::string::npos) << answer;
    // The spaces on both sides make this match a lone 0 and not the end of a number such as 1000.
    EXPECT_EQ(answer.find(" 0 "), std::string::npos) << "none of root's groups: " << answer;
    std::string expected_directory = session_directory_;
    // getcwd gives no closing slash, while the session directory's path has one.
    if (expected_directory.size() > 1 && expected_directory.back() == '/') expected_directory.pop_back();
    // The space after the path stops a longer directory name with the same beginning from
    // matching.
    EXPECT_NE(answer.find(" cwd " + expected_directory + " "), std::string::npos) << answer;
    EXPECT_NE(answer.find("root-gone"), std::string::npos);
    EXPECT_NE(answer.find(" closed"), std::string::npos);
    EXPECT_EQ(request_->getReturnCode(), HTTPServerSocket::RC_OK);
}

TEST_F(DrunamdRunAsUser, AnswerArrivesWholeAndFailuresBringNothingOfIt) {
    ASSERT_TRUE(Run(Write600Bytes));
    ASSERT_EQ(answer_.size(), 600u);
    EXPECT_EQ(Answer().substr(0, 3), "abc");
    // 598 is 23 times 26, so the alphabet starts again there.
    EXPECT_EQ(Answer().substr(598), "ab");

    // The map gives the log text for a return code. The expectations below want it to end its
    // line, with a GeneralError line directly after it.
    messages_[HTTPServerSocket::RC_NOT_FOUND] = sstring("The map's text for 404.");
    EXPECT_FALSE(Run(WriteThenFail));
    EXPECT_TRUE(answer_.empty());
    EXPECT_EQ(request_->getReturnCode(), HTTPServerSocket::RC_NOT_FOUND);
    EXPECT_NE(Log().find("*AUTHVIOLATION*: "), std::string::npos);
    EXPECT_NE(Log().find("The map's text for 404.\nGeneralError: "), std::string::npos) << Log();
    EXPECT_NE(Log().find("Errno = 2\n"), std::string::npos);

    // The request still holds the 404 of the run before, so finding RC_SERVER_ERROR shows that a
    // death by signal sets a code of its own.
    EXPECT_FALSE(Run(WriteThenDie));
    EXPECT_TRUE(answer_.empty());
    EXPECT_EQ(request_->getReturnCode(), HTTPServerSocket::RC_SERVER_ERROR);
    EXPECT_NE(Log().find("Child process failed to exit properly."), std::string::npos);

    // Exactly 600 bytes also shows that the earlier runs, whose answers went to answer_, left
    // nothing in the request itself.
    callFuncAsOtherUser(Write600Bytes, *request_, token_, nullptr, messages_, RunAsUserOptions{session_directory_});
    EXPECT_EQ(request_->answerBytes().size(), 600u) << "the documented form appends to the request's answer";
}

TEST_F(DrunamdRunAsUser, UserRemovedSinceLoginGets500AndTheBodyNeverRuns) {
    // The login in SetUp already succeeded, so the session is still there and only the account
    // behind it is missing.
    ASSERT_EQ(RunTool({"userdel", "--force", "alice"}), "");
    EXPECT_FALSE(Run(LeaveAMark));
    EXPECT_EQ(request_->getReturnCode(), HTTPServerSocket::RC_SERVER_ERROR);
    EXPECT_FALSE(Exists("/tmp/ran"));
    EXPECT_NE(Log().find("The client from 127.0.0.1 was unable to impersonate the user for its tokens."),
              std::string::npos);
}

TEST_F(DrunamdRunAsUser, SessionThatIsGoneGets500) {
    // The opposite case: the account exists, but the token no longer leads to a session.
    g.tokens->KillTokens(sstring("127.0.0.1"), token_);
    EXPECT_FALSE(Run(LeaveAMark));
    EXPECT_EQ(request_->getReturnCode(), HTTPServerSocket::RC_SERVER_ERROR);
    EXPECT_FALSE(Exists("/tmp/ran"));
}

}  // namespace
}  // namespace drunamd_test
