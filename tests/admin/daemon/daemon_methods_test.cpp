// The administration methods end to end: a real daemon on a private host, real
// accounts and PAM, requests from chosen client addresses.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "daemon_fixture.h"
#include "process/child_run.h"
#include "process/whole_file.h"

namespace drunamd_test {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Entry {
    // In the listings checked here, 0 is a directory and 1 a regular file.
    std::uint8_t kind;
    std::string name;
};

// The listing of an enumdir answer; empty with ok false when it is malformed.
std::vector<Entry> Listing(const Answer& answer, bool& ok) {
    // The body is a 32-bit count followed by that many pairs of a kind byte and a string.
    BodyReader reader(answer.body);
    std::vector<Entry> entries;
    ok = false;
    const auto count = reader.U32();
    if (!count) return entries;
    for (std::uint32_t index = 0; index < *count; ++index) {
        const auto kind = reader.U8();
        const auto name = reader.String();
        // A pair that is cut short ends the reading with ok still false. Callers have to look at
        // ok before they use the entries.
        if (!kind || !name) return entries;
        entries.push_back({*kind, Utf8(*name)});
    }
    // Bytes left over after the last pair make the answer malformed too, so ok is decided only
    // here.
    ok = reader.AtEnd();
    return entries;
}

bool Lists(const std::vector<Entry>& entries, const std::string& name, std::uint8_t kind) {
    for (const Entry& entry : entries)
        if (entry.name == name && entry.kind == kind) return true;
    return false;
}

class DrunamdMethods : public DaemonHostTest {
protected:
    // The sender is a pointer because a default argument can't name the member client_; null
    // stands for it.
    Answer Post(const std::string& method, const Body& body, const Endpoint* from = nullptr) {
        return Call(from != nullptr ? *from : client_, "POST", method, body);
    }
    // The file methods read the token first and the path second, so the order of the two strings
    // matters.
    Answer FileCall(const std::string& method, const std::u16string& token, const std::u16string& path) {
        return Post(method, Body().String(token).String(path));
    }
};

TEST_F(DrunamdMethods, PingAnswersItsExactLineAndTheHeadIsComparedUndecoded) {
    StartDaemon();
    // A status line and a blank line are the whole answer, with no header field and no body. The
    // tests compare the raw bytes, so one extra byte would fail them.
    const std::string ok_line = "HTTP/1.1 200 daemon-response-msg\r\n\r\n";
    const std::string bad_line = "HTTP/1.1 400 daemon-response-msg\r\n\r\n";
    EXPECT_EQ(Exchange(client_, "GET /admindaemonV10/ping HTTP/1.0\r\n\r\n").raw, ok_line);
    EXPECT_EQ(Exchange(client_, "GET /admindaemonV10/ping HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n").raw, ok_line);
    // The rows vary the good ping by its path, method, version or head. The path must match as it
    // was sent: %70 encodes the letter p, but it is not decoded, so %70ing is not ping.
    const struct {
        const char* name;
        std::string request;
    } refused[] = {
        {"upper case", "GET /admindaemonV10/PING HTTP/1.0\r\n\r\n"},
        {"trailing slash", "GET /admindaemonV10/ping/ HTTP/1.0\r\n\r\n"},
        {"query", "GET /admindaemonV10/ping?x HTTP/1.0\r\n\r\n"},
        {"encoded letter", "GET /admindaemonV10/%70ing HTTP/1.0\r\n\r\n"},
        {"no version", "GET /admindaemonV10/ping\r\n\r\n"},
        {"POST to ping", "POST /admindaemonV10/ping HTTP/1.0\r\n\r\n"},
        {"16 KiB without a blank line", "GET /admindaemonV10/ping HTTP/1.0\r\nX: " + std::string(16384, 'a')},
        {"head cut short", "GET /admindaemonV10/ping HTTP/1.0\r\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // A cut head ends when this client stops sending.
        EXPECT_EQ(Exchange(client_, c.request, 15000).raw, bad_line);
    }
    const std::string log = install_->NewestLog();
    EXPECT_TRUE(Contains(log, "GeneralError: ")) << log;
    EXPECT_TRUE(Contains(log, "The client from 127.0.0.2 sent a bad header.\n"));
    EXPECT_TRUE(Contains(log, "The client from 127.0.0.2 sent a bad request.\n"));
    EXPECT_TRUE(Contains(log, "ServerMethod: ")) << log;
    EXPECT_TRUE(Contains(log, "A ping was received from 127.0.0.2.\n"));
}

struct OsAnswer {
    std::uint8_t kind = 0;
    std::uint32_t numbers[4] = {};
    std::string name;
    bool ok = false;
};

// Reads a kind byte, four 32-bit numbers and a name. ok stays false unless the status is 200 and
// the body ends right after the name. A missing number becomes 99 and a missing name a question
// mark, values that no row expects, so the comparison shows them.
OsAnswer WhichOs(const Endpoint& from) {
    const Answer answer = Call(from, "GET", "whichos");
    OsAnswer os;
    BodyReader reader(answer.body);
    const auto kind = reader.U8();
    if (answer.status != 200 || !kind) return os;
    os.kind = *kind;
    for (auto& number : os.numbers) number = reader.U32().value_or(99);
    os.name = Utf8(reader.String().value_or(u"?"));
    os.ok = reader.AtEnd();
    return os;
}

TEST_F(DrunamdMethods, WhichOsTellsTheSystemKindFromTheReleaseFiles) {
    StartDaemon();
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    int kernel_major = 0, kernel_minor = 0;
    // %1d takes a single digit, so a kernel release of 5.15.0 gives 5 and 1, not 5 and 15. The
    // expected numbers have to be cut in the same way as those the daemon sends.
    std::sscanf(names.release, "%1d.%1d", &kernel_major, &kernel_minor);
    const auto kernel_major_u = static_cast<std::uint32_t>(kernel_major);
    const auto kernel_minor_u = static_cast<std::uint32_t>(kernel_minor);
    // Kind 2 goes with /etc/redhat-release whether or not the other file exists, 4 with
    // /etc/SuSE-release alone and 3 with neither. The kernel numbers come with kind 2 only. The
    // Fedora text yields no version, so its first two numbers are 0 while the kernel numbers stay.
    const struct {
        const char* name;
        const char* redhat;  // null: no file
        const char* suse;
        std::uint8_t kind;
        std::uint32_t numbers[4];
    } cases[] = {
        {"neither file", nullptr, nullptr, 3, {0, 0, 0, 0}},
        {"Red Hat 7.1", "Red Hat Linux release 7.1 (Seawolf)\n", nullptr, 2, {7, 1, kernel_major_u, kernel_minor_u}},
        {"a release text of other words", "Fedora release 38\n", nullptr, 2, {0, 0, kernel_major_u, kernel_minor_u}},
        {"SuSE alone", nullptr, "SuSE Linux 7.2\n", 4, {0, 0, 0, 0}},
        {"both files", "Red Hat Linux release 6.2\n", "SuSE Linux 7.2\n", 2, {6, 2, kernel_major_u, kernel_minor_u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink("/etc/redhat-release");
        ::unlink("/etc/SuSE-release");
        // Both files were removed just before, so a row sees its own files and none of the
        // previous row's. The daemon runs on through all rows and so has to look at the files anew
        // for each request.
        if (c.redhat != nullptr) WriteHostFile("/etc/redhat-release", c.redhat);
        if (c.suse != nullptr) WriteHostFile("/etc/SuSE-release", c.suse);
        const OsAnswer os = WhichOs(client_);
        ASSERT_TRUE(os.ok);
        EXPECT_EQ(os.kind, c.kind);
        for (int index = 0; index < 4; ++index) EXPECT_EQ(os.numbers[index], c.numbers[index]) << index;
        EXPECT_EQ(os.name, "Linux");
    }
    EXPECT_EQ(Call(client_, "POST", "whichos").status, 400);
}

TEST_F(DrunamdMethods, LoginGivesTheTokenOrARefusalAndNoPasswordReachesTheLog) {
    StartDaemon();
    const Answer good = Post("auth", Body().String(u"alice").String(u"alice-pw"));
    ASSERT_EQ(good.status, 200);
    // Four bytes hold the number 40 and 82 belong to the token: 40 characters of two bytes make
    // 80, and two more are part of the string's encoding.
    ASSERT_EQ(good.body.size(), 4u + 82u);
    BodyReader reader(good.body);
    EXPECT_EQ(reader.U32(), 40u);
    const std::string token = Utf8(reader.String().value_or(u""));
    EXPECT_EQ(token.size(), 40u);
    // npos means that no character lies outside the upper-case hexadecimal digits.
    EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos) << token;
    EXPECT_TRUE(token.ends_with("00000000"));

    // 401 answers credentials that were checked and refused. 400 answers a request turned away
    // before that check: an empty user name, the wrong HTTP method or a body without a password.
    const struct {
        const char* name;
        std::string method;
        Body body;
        int status;
    } refused[] = {
        {"wrong password", "POST", Body().String(u"alice").String(u"wrong-pw-123"), 401},
        {"unknown user", "POST", Body().String(u"mallory").String(u"x"), 401},
        {"expired account", "POST", Body().String(u"expired").String(u"old-pw"), 401},
        {"empty user name", "POST", Body().String(u"").String(u"alice-pw"), 400},
        {"GET", "GET", Body().String(u"alice").String(u"alice-pw"), 400},
        {"body ends before the password", "POST", Body().String(u"alice"), 400},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Call(client_, c.method, "auth", c.body).status, c.status);
    }
    const std::string log = install_->NewestLog();
    const std::string hint =
        "*AUTHVIOLATION*: ";
    EXPECT_TRUE(Contains(log, hint)) << log;
    EXPECT_TRUE(Contains(log, "The client from 127.0.0.2 failed its authentication attempt.  If valid authentication "
                              "requests are failing, please check the PAM (Pluggable Authentication Module) "
                              "configuration contained in /etc/pam.d/drunamd.\n"));
    EXPECT_TRUE(Contains(log, "Client from 127.0.0.2 is attempting to login as user alice.\n"));
    EXPECT_TRUE(Contains(log, "The client from 127.0.0.2 has been authenticated as alice.\n"));
    // Looks for the good password as well as the refused ones, since a successful login must not
    // leave its password in the log either.
    for (const char* secret : {"alice-pw", "wrong-pw-123", "old-pw"}) EXPECT_FALSE(Contains(log, secret)) << secret;
    // Counts one line for each 401 row, which are the wrong password, the unknown user and the
    // expired account. The three 400 rows must add none.
    std::size_t pam_refusals = 0;
    for (std::size_t at = log.find("failed its authentication"); at != std::string::npos;
         at = log.find("failed its authentication", at + 1))
        ++pam_refusals;
    EXPECT_EQ(pam_refusals, 3u) << "the empty user name never reached PAM";
}

TEST_F(DrunamdMethods, PamAccessSeesTheClientAddressAndTheStackAloneAgrees) {
    WriteHostFile("/etc/security/access.conf", "-:ALL:127.0.0.3\n+:ALL:ALL\n");
    StartDaemon();
    EXPECT_FALSE(Login(client_, "alice", "alice-pw").empty());
    int status = 0;
    // User and password are the same as in the login just accepted and only the source address
    // differs. The 401 thus shows that the daemon hands the peer's address to PAM.
    EXPECT_TRUE(Login(From("127.0.0.3"), "alice", "alice-pw", &status).empty());
    EXPECT_EQ(status, 401);
    // pamtester runs the same stack without the daemon.
    const auto pamtester = [](const std::string& user, const std::string& password) {
        rez_test::WriteWholeFile("/tmp/pamtester-input", password + "\n");
        rez_test::ChildOptions options;
        options.input_path = "/tmp/pamtester-input";
        // An account that has expired is a matter for acct_mgmt, so authenticate alone would not
        // cover the last of the three checks below.
        return rez_test::RunChild({"pamtester", "drunamd", user, "authenticate", "acct_mgmt"}, options).exit_status;
    };
    EXPECT_EQ(pamtester("alice", "alice-pw"), 0);
    EXPECT_NE(pamtester("alice", "wrong"), 0);
    EXPECT_NE(pamtester("expired", "old-pw"), 0);
}

TEST_F(DrunamdMethods, SessionMethodsHonourTheTokenItsAddressAndItsUser) {
    StartDaemon();
    // All three log in from the same address, so what differs later is the user: root and
    // rootgroup pass the admin check and alice does not.
    const std::u16string alice = Login(client_, "alice", "alice-pw");
    const std::u16string root = Login(client_, "root", "root-pw");
    const std::u16string rootgroup = Login(client_, "rootgroup", "rg-pw");
    ASSERT_FALSE(alice.empty());
    ASSERT_FALSE(root.empty());
    ASSERT_FALSE(rootgroup.empty());

    Answer expiry = Post("getexpiry", Token(alice));
    ASSERT_EQ(expiry.status, 200);
    const auto left = BodyReader(expiry.body).U32();
    ASSERT_TRUE(left);
    // A session has 300 seconds at its start. The lower bound of 298 leaves two for the time that
    // has gone by since the login.
    EXPECT_GE(*left, 298u);
    EXPECT_LE(*left, 300u);
    EXPECT_EQ(Post("keepalive", Token(alice)).raw, "HTTP/1.1 200 daemon-response-msg\r\n\r\n");
    // keepalive sets the remaining time back to the full 300, so a query right after it must find
    // at least 299.
    EXPECT_EQ(BodyReader(Post("getexpiry", Token(alice)).body).U32().value_or(0) >= 299u, true);

    const Endpoint other = From("127.0.0.3");
    // unauth is among these methods, and from the wrong address it must not end the session:
    // getdaemondir further down still accepts the same token from client_.
    for (const char* method : {"getexpiry", "keepalive", "iscurusradmin", "unauth", "getdaemondir"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(Post(method, Token(alice), &other).status, 401) << "a token sent from another address";
    }
    EXPECT_EQ(Post("enumdir", Body().String(alice).String(u"."), &other).status, 401);
    // This token has the right length but was not handed out by a login, so it gets 401. The empty
    // body after it gets 400, because there is no token to judge.
    EXPECT_EQ(Post("getexpiry", Token(u"0000000000000000000000000000000000000000")).status, 401);
    EXPECT_EQ(Post("keepalive", Body()).status, 400);
    EXPECT_EQ(Call(client_, "GET", "getexpiry", Token(alice)).status, 400);

    EXPECT_EQ(Post("iscurusradmin", Token(root)).status, 200);
    EXPECT_EQ(Post("iscurusradmin", Token(rootgroup)).status, 200);
    // 403 and not 401: the session is valid, but its user is no administrator.
    EXPECT_EQ(Post("iscurusradmin", Token(alice)).status, 403);

    const Answer directory = Post("getdaemondir", Token(alice));
    ASSERT_EQ(directory.status, 200);
    // The directory comes back with a slash at its end, although the installation was named
    // without one.
    EXPECT_EQ(Utf8(BodyReader(directory.body).String().value_or(u"")), "/tmp/inst/");

    const std::string session_directory = install_->misc_directory() + "/tokens/" + Utf8(alice);
    struct stat status{};
    // The directory is first shown to exist, so that its absence after unauth proves the removal.
    ASSERT_EQ(::lstat(session_directory.c_str(), &status), 0);
    EXPECT_EQ(Post("unauth", Token(alice)).status, 200);
    // The token died with the first unauth, so a second one is answered like a call with an
    // unknown token.
    EXPECT_EQ(Post("unauth", Token(alice)).status, 401);
    EXPECT_EQ(Post("getexpiry", Token(alice)).status, 401);
    EXPECT_NE(::lstat(session_directory.c_str(), &status), 0) << "its directory is gone";
    const std::string log = install_->NewestLog();
    EXPECT_TRUE(Contains(log, "The client from 127.0.0.3 sent invalid tokens.\n")) << log;
    EXPECT_TRUE(Contains(log, "The client from 127.0.0.2 queried and determined that they aren't an admin user.\n"));
}

TEST_F(DrunamdMethods, ServiceMethodsReadTheWholeBodyCheckTheTokenAndAnswer405) {
    StartDaemon();
    const std::u16string token = Login(client_, "alice", "alice-pw");
    const struct {
        const char* method;
        // What follows the token in the body; it is empty for a method that takes the token alone.
        Body rest;
        std::string unsupported;
    } cases[] = {
        {"enumservice", Body(), "attempted to enumerate services on a machine that doesn't support the action."},
        {"getserviceinfo", Body().String(u"sshd"), "attempted to get service info on a machine that doesn't support the action."},
        {"controlservice", Body().U8(3).String(u"sshd"), "attempted to control services on a machine that doesn't support the action."},
        {"getregdata", Body().U8(1).String(u"HKLM").String(u"Key"), "tried to get registry information from a host that doesn't support the action."},
    };
    const Endpoint other = From("127.0.0.3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // 405 is the answer only once method, body and token are in order. The same bytes from
        // another address give 401, and a GET gives 400.
        EXPECT_EQ(Post(c.method, Body().String(token).Raw(c.rest.bytes())).status, 405);
        EXPECT_TRUE(Contains(install_->NewestLog(), "The client from 127.0.0.2 " + c.unsupported + "\n"));
        EXPECT_EQ(Post(c.method, Body().String(token).Raw(c.rest.bytes()), &other).status, 401);
        EXPECT_EQ(Call(client_, "GET", c.method, Body().String(token).Raw(c.rest.bytes())).status, 400);
        if (!c.rest.bytes().empty()) {
            // Dropping the last byte leaves the final string incomplete. The answer is 400 and not
            // 405, so the body is read to its end even though the action is not supported. A
            // method without further arguments is left out, as the cut would hit the token itself.
            const std::string whole = Body().String(token).Raw(c.rest.bytes()).bytes();
            EXPECT_EQ(Post(c.method, Body().Raw(whole.substr(0, whole.size() - 1))).status, 400) << "a short body";
        }
    }
}

class DrunamdFileMethods : public DrunamdMethods {
protected:
    void SetUp() override {
        DrunamdMethods::SetUp();
        // The base SetUp returns here even after a skip or a failure, and the files below must not
        // be created outside the private host.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(::mkdir("/tmp/files", 0755), 0);
        // Mode 0750 shuts out everybody but the owner and the group. This directory stays with
        // root, while staff goes to the group projectx, which alice belongs to and bob does not.
        ASSERT_EQ(::mkdir("/tmp/files/rootonly", 0750), 0);
        ASSERT_EQ(::mkdir("/tmp/files/staff", 0750), 0);
        ASSERT_EQ(RunTool({"chgrp", "projectx", "/tmp/files/staff"}), "");
        rez_test::WriteWholeFile("/tmp/files/staff/report.txt", "hello");
        ASSERT_EQ(::mkdir("/tmp/files/staff/sub", 0755), 0);
        rez_test::WriteWholeFile("/tmp/files/secret", "root only");
        // The mode is set explicitly, so the umask has no part in who may read the file. The same
        // goes for the empty file, which must stay readable for alice.
        ASSERT_EQ(::chmod("/tmp/files/secret", 0600), 0);
        rez_test::WriteWholeFile("/tmp/files/empty", "");
        ASSERT_EQ(::chmod("/tmp/files/empty", 0644), 0);
        ASSERT_EQ(::symlink("/tmp/files/staff", "/tmp/files/dir-link"), 0);
        ASSERT_EQ(::symlink("/tmp/files/nothing", "/tmp/files/dangling"), 0);
        ASSERT_EQ(::mkfifo("/tmp/files/fifo", 0666), 0);
        // The time zone is fixed because getfileinfo sends local time and its test expects the
        // hour in New York.
        StartDaemon({"TZ=America/New_York"});
        alice_ = Login(client_, "alice", "alice-pw");
        bob_ = Login(client_, "bob", "bob-pw");
        ASSERT_FALSE(alice_.empty());
        ASSERT_FALSE(bob_.empty());
    }
    std::u16string alice_, bob_;
};

TEST_F(DrunamdFileMethods, EnumdirListsAsTheUserWithItsGroupsOnly) {
    bool ok = false;
    const Answer staff = FileCall("enumdir", alice_, u"/tmp/files/staff");
    ASSERT_EQ(staff.status, 200);
    const std::vector<Entry> entries = Listing(staff, ok);
    ASSERT_TRUE(ok);
    // The two dot entries count as well: with sub and report.txt they make four.
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_TRUE(Lists(entries, ".", 0));
    EXPECT_TRUE(Lists(entries, "..", 0));
    EXPECT_TRUE(Lists(entries, "sub", 0));
    EXPECT_TRUE(Lists(entries, "report.txt", 1));

    const std::vector<Entry> session = Listing(FileCall("enumdir", alice_, u"."), ok);
    ASSERT_TRUE(ok) << "a relative path starts in the session directory";
    // Just the dot entries, since a new session directory has nothing in it.
    EXPECT_EQ(session.size(), 2u);
    EXPECT_TRUE(Lists(session, ".", 0));
    EXPECT_TRUE(Lists(session, "..", 0));

    // 403 means that the directory is there but closed to the user, 404 that the path leads to no
    // directory at all. In the path with \xD800, half of a surrogate pair stands alone, which has
    // no exact form in the locale's encoding, so it is answered like a missing one and not sent on
    // in altered form.
    const struct {
        const char* name;
        std::u16string* token;
        std::u16string path;
        int status;
    } cases[] = {
        {"a root:root 0750 directory", &alice_, u"/tmp/files/rootonly", 403},
        {"a group directory for a non-member", &bob_, u"/tmp/files/staff", 403},
        {"a link to the group directory", &alice_, u"/tmp/files/dir-link", 200},
        {"a regular file", &alice_, u"/tmp/files/empty", 404},
        {"nothing there", &alice_, u"/tmp/files/missing", 404},
        {"an empty path", &alice_, u"", 404},
        {"a path the locale cannot convert exactly", &alice_, u"/tmp/files/\xD800", 404},
        {"the daemon's own directory", &alice_, u"/tmp/inst/drunamd.d", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileCall("enumdir", *c.token, c.path).status, c.status);
    }
    EXPECT_EQ(Call(client_, "GET", "enumdir", Body().String(alice_).String(u".")).status, 400);
    EXPECT_EQ(Post("enumdir", Body().String(alice_)).status, 400) << "the path is missing";
    EXPECT_TRUE(Contains(install_->NewestLog(),
                         "The client from 127.0.0.2 was unable to enumerate the directory /tmp/files/rootonly.\n"));

    // This has to come last, because alice_ is of no more use afterwards. The session outlives the
    // account, so the daemon must look the user up again for the call, and it answers 500 when
    // that fails, not 401.
    ASSERT_EQ(RunTool({"userdel", "--force", "alice"}), "");
    EXPECT_EQ(FileCall("enumdir", alice_, u"/tmp/files").status, 500) << "a user removed since the login";
}

struct FileInfo {
    std::uint8_t kind = 0xFF;
    std::uint32_t size_low = 0, size_high = 0;
    std::uint8_t second = 0, minute = 0, hour = 0, day = 0, month = 0;
    std::uint32_t year = 0;
    std::uint8_t weekday = 0;
    std::uint16_t day_of_year = 0;
    bool whole = false;
};

// For a directory the answer ends after the kind byte 0. Otherwise the size follows in two 32-bit
// halves, low half first, and then the time. A missing field becomes 99 or 999, which lie outside
// the range of a clock or calendar value, and whole is true only if the body ends exactly where
// expected.
FileInfo ParseFileInfo(const Answer& answer) {
    FileInfo info;
    BodyReader reader(answer.body);
    info.kind = reader.U8().value_or(0xFF);
    if (info.kind == 0) {
        info.whole = reader.AtEnd();
        return info;
    }
    info.size_low = reader.U32().value_or(0);
    info.size_high = reader.U32().value_or(0);
    info.second = reader.U8().value_or(99);
    info.minute = reader.U8().value_or(99);
    info.hour = reader.U8().value_or(99);
    info.day = reader.U8().value_or(99);
    info.month = reader.U8().value_or(99);
    info.year = reader.U32().value_or(0);
    info.weekday = reader.U8().value_or(99);
    info.day_of_year = reader.U16().value_or(999);
    info.whole = reader.AtEnd();
    return info;
}

TEST_F(DrunamdFileMethods, GetfileinfoGivesKindSizeAndLocalTimeAndNeverBlocks) {
    // 2021-07-04 12:34:56 UTC is 08:34:56 in New York (daylight saving time).
    const timespec times[2] = {{1625402096, 0}, {1625402096, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "/tmp/files/staff/report.txt", times, 0), 0);
    const FileInfo report = ParseFileInfo(FileCall("getfileinfo", alice_, u"/tmp/files/staff/report.txt"));
    ASSERT_TRUE(report.whole);
    EXPECT_EQ(report.kind, 1);
    EXPECT_EQ(report.size_low, 5u);
    EXPECT_EQ(report.size_high, 0u);
    EXPECT_EQ(report.hour, 8);
    EXPECT_EQ(report.minute, 34);
    EXPECT_EQ(report.second, 56);
    EXPECT_EQ(report.day, 4);
    EXPECT_EQ(report.month, 6) << "January is 0";
    EXPECT_EQ(report.year, 2021u);
    EXPECT_EQ(report.weekday, 0) << "a Sunday";
    // January to June 2021 have 31 + 28 + 31 + 30 + 31 + 30 = 181 days, so 4 July is day 185.
    // Counted from 0 that is 184.
    EXPECT_EQ(report.day_of_year, 184);

    const int big = ::open("/tmp/files/big", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(big, 0);
    // Makes the file 4294967303 bytes long without writing any data. Divided by 2 to the power of
    // 32, that leaves a high half of 1 and a low half of 7.
    ASSERT_EQ(::ftruncate(big, (off_t{1} << 32) + 7), 0);
    ::close(big);
    const FileInfo large = ParseFileInfo(FileCall("getfileinfo", alice_, u"/tmp/files/big"));
    EXPECT_EQ(large.size_high, 1u);
    EXPECT_EQ(large.size_low, 7u);

    // Whatever is not a directory has kind 1, the FIFO and the device included. Opening a FIFO for
    // reading normally waits for a writer, so that row would hang if the daemon did so. The file
    // in staff gives bob 404 and not 403: he can't enter the directory, and the answer does not
    // tell him whether the file exists.
    const struct {
        const char* name;
        std::u16string* token;
        std::u16string path;
        int status;
        std::uint8_t kind;  // for 200
    } cases[] = {
        {"a directory", &alice_, u"/tmp/files", 200, 0},
        {"a link to a directory", &alice_, u"/tmp/files/dir-link", 200, 0},
        {"an empty file", &alice_, u"/tmp/files/empty", 200, 1},
        {"a FIFO without a writer", &alice_, u"/tmp/files/fifo", 200, 1},
        {"a device", &alice_, u"/dev/null", 200, 1},
        {"a dangling link", &alice_, u"/tmp/files/dangling", 404, 0},
        {"nothing there", &alice_, u"/tmp/files/missing", 404, 0},
        {"an empty path", &alice_, u"", 404, 0},
        {"a file the user may not read", &alice_, u"/tmp/files/secret", 403, 0},
        {"below a directory the user may not enter", &bob_, u"/tmp/files/staff/report.txt", 404, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = FileCall("getfileinfo", *c.token, c.path);
        EXPECT_EQ(answer.status, c.status);
        if (c.status != 200) {
            // A refusal carries no body, so there is nothing to parse for this row.
            EXPECT_EQ(answer.body, "");
            continue;
        }
        const FileInfo info = ParseFileInfo(answer);
        EXPECT_TRUE(info.whole);
        EXPECT_EQ(info.kind, c.kind);
        // A directory sends no size. The rows with kind 1 are the empty file, the FIFO and the
        // device, and the size of each is 0.
        if (c.kind == 1) {
            EXPECT_EQ(info.size_low, 0u);
        }
    }
    const std::string log = install_->NewestLog();
    EXPECT_TRUE(Contains(log, "The client from 127.0.0.2 was unable to open the file, /tmp/files/secret.\n")) << log;
    EXPECT_TRUE(Contains(log, "The client from 127.0.0.2 was unable to find the file, /tmp/files/missing.\n"));
}

}  // namespace
}  // namespace drunamd_test
