// The FTP gateway's control side and server location: login and data type
// parsing, replies read however they are split, welcome texts, the relative
// form and the location of an address (with a scripted control peer on a
// socket pair for the CDUPs).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "library/core/ht_alloc.h"
#include "library/core/thread_record.h"
#include "library/dns/inet.h"
#include "library/ftp/ftp.h"
#include "library/ftp/ftp_listing.h"
#include "library/memory/mem_pool.h"
#include "library/net/socket.h"
#include "library/request/request.h"
#include "library/session/input_socket.h"
#include "library/text/base64.h"
#include "library_support.h"

namespace {

using weblib_test::ThreadRecord;

class FtpGateway : public ::testing::Test {
protected:
    void SetUp() override { weblib_test::StartLibrary(); }
    HTThdGlobals *record() { return thread_.get(); }
    ThreadRecord thread_;
};

struct Login {
    std::string user, password, host;
    int password_given, anonymous, port;
};

Login parse_login(const char *address, const char *authorization, HTThdGlobals *record) {
    HTRequest *request = HTRequest_new(record);
    request->authorization = authorization != nullptr ? HTMemPoolStrdup(authorization, record) : nullptr;
    HTFTPLogin login = {};
    int port = 21;
    HTFTP_parse_login(request, address, &login, &port, record);
    Login out = {login.user ? login.user : "", login.password ? login.password : "", login.host ? login.host : "",
                 login.password_given, login.anonymous, port};
    HTAlloc_free(login.host);
    HTAlloc_free(login.user);
    HTAlloc_free(login.password);
    return out;
}

TEST_F(FtpGateway, LoginsComeFromTheAddressOrTheBasicCredentials) {
    const std::string anonymous = std::string("Webgast@") + HTHostName();
    const std::string basic = "Basic " + [] {
        const std::string pair = "alice:s3cr:et";
        char out[64];
        HTUU_encode(reinterpret_cast<const unsigned char *>(pair.data()), static_cast<unsigned>(pair.size()), out);
        return std::string(out);
    }();
    const std::string upper = "BASIC " + basic.substr(6);
    const struct {
        const char *address;
        const char *authorization;
        Login want;
    } cases[] = {
        {"ftp://ftp.example.org/pub/", nullptr, {"anonymous", anonymous, "ftp.example.org", 0, 1, 21}},
        {"ftp://ftp.example.org:2121/", nullptr, {"anonymous", anonymous, "ftp.example.org", 0, 1, 2121}},
        {"ftp://ftp.example.org:21x/", nullptr, {"anonymous", anonymous, "ftp.example.org", 0, 1, 21}},
        {"ftp://bob:pw@host/", nullptr, {"bob", "pw", "host", 1, 0, 21}},
        // The last "@" and the last ":" split, texts as they stand.
        {"ftp://bob@x:p%40w@host:99/", nullptr, {"bob@x", "p%40w", "host", 1, 0, 99}},
        {"ftp://:pw@host/", nullptr, {"anonymous", anonymous, "host", 0, 1, 21}},
        {"ftp://alice@host/", nullptr, {"alice", "", "host", 0, 0, 21}},
        // The part after the last ":" of the decoded credentials, either case of "basic".
        {"ftp://alice@host/", basic.c_str(), {"alice", "et", "host", 1, 0, 21}},
        {"ftp://alice@host/", upper.c_str(), {"alice", "et", "host", 1, 0, 21}},
        {"ftp://alice:given@host/", basic.c_str(), {"alice", "given", "host", 1, 0, 21}},
        {"ftp://alice@host/", "Basic YWxpY2U6", {"alice", "", "host", 0, 0, 21}},
    };
    for (const auto &c : cases) {
        const Login got = parse_login(c.address, c.authorization, record());
        SCOPED_TRACE(c.address);
        EXPECT_EQ(got.user, c.want.user);
        EXPECT_EQ(got.password, c.want.password);
        EXPECT_EQ(got.host, c.want.host);
        EXPECT_EQ(got.password_given, c.want.password_given);
        EXPECT_EQ(got.anonymous, c.want.anonymous);
        EXPECT_EQ(got.port, c.want.port);
    }
}

TEST_F(FtpGateway, TheHostsAnonymousPasswordWins) {
    record()->request.ftp_anonymous_password = "guest@example.org";
    EXPECT_EQ(parse_login("ftp://host/", nullptr, record()).password, "guest@example.org");
}

TEST_F(FtpGateway, TypeParametersAreRead) {
    const struct {
        const char *address;
        int found;
        const char *type;
    } cases[] = {
        {"ftp://h/file;type=i", 1, "I"},  {"ftp://h/file;TYPE=a", 1, "A "},    {"ftp://h/f;type=a n", 1, "A N"},
        {"ftp://h/f;type=e", 1, "E "},    {"ftp://h/f;type=l 8", 1, "L 8"},    {"ftp://h/f;type=L 16bits", 1, "L 16b"},
        {"ftp://h/f;type=d", 1, "D"},     {"ftp://h/file", 0, ""},             {"ftp://h/f;mode=i", 0, ""},
        {"ftp://h/a;type=i/b;x=y", 0, ""},
    };
    for (const auto &c : cases) {
        char type[8] = "";
        EXPECT_EQ(HTFTP_parse_datatype(c.address, type, record()), c.found) << c.address;
        EXPECT_STREQ(type, c.type) << c.address;
    }
}

// A session whose control connection is one end of a socket pair; the test
// plays the server on the other end.
class ScriptedSession {
public:
    explicit ScriptedSession(HTThdGlobals *record) : record_(record) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        server_ = fds[1];
        session_ = static_cast<HTFTPSession *>(HTAlloc_calloc(1, sizeof(HTFTPSession)));
        session_->control_socket = HTSocketQueue_get();
        session_->control_socket->socket = fds[0];
        session_->reply_reader = HTInputSocket_newHeap(session_->control_socket, record);
        session_->current_location = HTAlloc_strdup("");
        session_->server_type = -1;
    }
    ~ScriptedSession() {
        HTSOCKET_CLOSE(session_->control_socket, record_);
        HTInputSocket_freeHeap(session_->reply_reader);
        HTAlloc_free(session_->current_location);
        HTAlloc_free(session_->home_directory);
        if (session_->last_reply != nullptr) HTChunkFree(session_->last_reply);
        if (session_->welcome_text != nullptr) HTChunkFree(session_->welcome_text);
        HTAlloc_free(session_);
        ::close(server_);
    }
    HTFTPSession *get() { return session_; }
    void Send(const std::string &bytes) { ASSERT_EQ(::write(server_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void EndOfInput() { ::shutdown(server_, SHUT_WR); }
    // What the gateway sent so far.
    std::string Received() {
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(server_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) return text;
            text.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    HTThdGlobals *record_;
    HTFTPSession *session_;
    int server_;
};

TEST_F(FtpGateway, RepliesAreReadWhereverTheyAreSplit) {
    const struct {
        std::string bytes;
        int code;
        std::string text;
    } cases[] = {
        {"220 ready\r\n", 220, "220 ready"},
        {"230-Welcome\r\n 230 is not the end\r\n230x neither\r\n230 done\r\n", 230,
         "230-Welcome\n 230 is not the end\n230x neither\n230 done"},
        {"150-a\r\n151 other code\r\n150 last\r\n", 150, "150-a\n151 other code\n150 last"},
    };
    for (const auto &c : cases) {
        for (size_t split = 0; split <= c.bytes.size(); ++split) {
            ScriptedSession session(record());
            session.Send(c.bytes.substr(0, split));
            int code = 0;
            std::thread reader([&] { code = HTFTP_get_response(session.get(), nullptr, record()); });
            session.Send(c.bytes.substr(split) + "999 next\r\n");
            reader.join();
            SCOPED_TRACE(c.text + " split at " + std::to_string(split));
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(session.get()->last_reply->data, c.text);
        }
    }
}

TEST_F(FtpGateway, AReplyCutShortOrWithoutCodeIsNone) {
    for (const char *bytes : {"220-half\r\n22", "220 no line end", "hello\r\n", ""}) {
        ScriptedSession session(record());
        session.Send(bytes);
        session.EndOfInput();
        EXPECT_EQ(HTFTP_get_response(session.get(), nullptr, record()), -1) << bytes;
    }
}

TEST_F(FtpGateway, WelcomeTextsLoseTheirCodes) {
    const struct {
        const char *reply;
        const char *text;
    } cases[] = {
        {"230 single line", ""},
        {"230-Welcome\n230-second\nthird line\n230 end", "Welcome\nsecond\nthird line"},
        {"220-Hi\n 220 indented\n220 bye", "Hi\n 220 indented"},
    };
    for (const auto &c : cases) {
        HTChunk *chunk = HTChunkCreate(64);
        HTChunkPuts(chunk, c.reply, nullptr);
        HTChunkTerminate(chunk, nullptr);
        chunk->size -= 1;
        HTFTPParseWelcome(&chunk);
        EXPECT_STREQ(chunk->size > 0 ? chunk->data : "", c.text) << c.reply;
        HTChunkFree(chunk);
    }
}

TEST_F(FtpGateway, TargetsAreExpressedRelativeToTheirBase) {
    const struct {
        const char *target, *base, *relative;
    } cases[] = {
        {"pub/file/", "", "pub/file/"},          {"/a/b/", "/a/c/", "../b/"},
        {"/x/", "/a/b/", "../../x/"},            {"/a/b/c/", "/a/b/", "c/"},
        {"/a/b/", "/a/b/c/d/", "../../"},        {"/x/", "/a/b#c/d", "../x/"},
        {"abc", "abd", "abc"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(HTFTP_findRelative(c.target, c.base, record()), c.relative) << c.target << " from " << c.base;
}

TEST_F(FtpGateway, AddressesAreLocatedFromTheSessionsDirectory) {
    const struct {
        const char *location;
        const char *home;
        int home_is_base;
        const char *address;
        const char *path;
        int cdups;
        const char *location_after;
        int directory;
        int absolute;
    } cases[] = {
        // Relative to the login directory.
        {"", "/home/u", 0, "ftp://h/pub/file.txt", "pub/file.txt", 0, "", 0, 0},
        {"", "/home/u", 0, "ftp://h/pub/", "pub", 0, "", 0, 0},
        {"", "/home/u", 0, "ftp://h/", "", 0, "", 1, 0},
        {"", nullptr, 0, "ftp://h/f;type=i", "f", 0, "", 0, 0},
        // From the server's root: kept absolute, or reached by CDUPs from a rooted location.
        {"", "/home/u", 0, "ftp://h/%2Fetc/motd", "/etc/motd", 0, "", 0, 1},
        {"/home/u", "/home/u", 1, "ftp://h/%2fetc/motd", "etc/motd", 2, "/", 0, 1},
        // The home directory as base: the path is the server's.
        {"/home/u", "/home/u", 1, "ftp://h/home/u/a.txt", "a.txt", 0, "/home/u", 0, 0},
        {"/home/u", "/home/u", 1, "ftp://h/pub/a.txt", "pub/a.txt", 2, "/", 0, 0},
        {"/home/u", "/home/u", 1, "ftp://h/", "", 2, "/", 1, 0},
        // A rooted location without home base: prefixed by the home directory.
        {"/home/u/sub", "/home/u", 0, "ftp://h/x", "x", 1, "/home/u", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.location) + " + " + c.address);
        ScriptedSession session(record());
        HTFTPSession *s = session.get();
        HTAlloc_free(s->current_location);
        s->current_location = HTAlloc_strdup(c.location);
        s->home_directory = c.home != nullptr ? HTAlloc_strdup(c.home) : nullptr;
        s->home_is_base = c.home_is_base;
        HTFTPDataConnection data = {};
        s->data_connection = &data;
        std::string replies;
        for (int i = 0; i < c.cdups; ++i) replies += "250 ok\r\n";
        replies += "550 no\r\n";  // a CDUP too many is refused
        session.Send(replies);
        HTRequest *request = HTRequest_new(record());
        const char *path = HTFTPLocation(s, c.address, request, record());
        ASSERT_NE(path, nullptr);
        EXPECT_STREQ(path, c.path);
        std::string sent = session.Received();
        int cdups = 0;
        for (size_t at = 0; (at = sent.find("CDUP\r\n", at)) != std::string::npos; at += 6) ++cdups;
        EXPECT_EQ(cdups, c.cdups) << sent;
        EXPECT_STREQ(s->current_location, c.location_after);
        EXPECT_EQ(data.directory, c.directory);
        EXPECT_EQ(s->absolute_path, c.absolute);
        s->data_connection = nullptr;
    }
}

TEST_F(FtpGateway, CommandsNeverCarryALineEndAndPasswordsStayOutOfTraces) {
    ScriptedSession session(record());
    HTRequest *request = HTRequest_new(record());
    EXPECT_EQ(HTFTP_send_cmd(session.get(), "RETR", "a\r\nDELE b", request, record()), -1);
    EXPECT_EQ(session.Received(), "");
    EXPECT_EQ(HTFTP_send_cmd(session.get(), "CWD", "", request, record()), 0);
    EXPECT_EQ(HTFTP_send_cmd(session.get(), "PASS", "secret", request, record()), 0);
    EXPECT_EQ(session.Received(), "CWD\r\nPASS secret\r\n");
}

}  // namespace

namespace {

int connect_from(const char *source, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    struct sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target), 0);
    return fd;
}

TEST_F(FtpGateway, TheDataPortTakesOnlyTheServersConnection) {
    HTSocket *listening = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, record());
    ASSERT_NE(listening, nullptr);
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    ASSERT_EQ(HTSocket_bind(listening, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    ASSERT_EQ(HTSocket_getsockname(listening, reinterpret_cast<sockaddr *>(&local), &length), 0);
    ASSERT_EQ(HTSocket_listen(listening, 4), 0);
    const int port = ntohs(local.sin_port);
    // A stranger comes first; the server's connection after it.
    const int stranger = connect_from("127.0.0.9", port);
    const int server = connect_from("127.0.0.1", port);
    struct in_addr peer = {};
    ::inet_pton(AF_INET, "127.0.0.1", &peer);
    HTRequest *request = HTRequest_new(record());
    request->error_code = 11;
    HTSocket *accepted = HTDoAccept(request, listening, &peer, record());
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(request->error_code, 0);
    ASSERT_EQ(::write(server, "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(HTSocket_read(accepted, &byte, 1, record()), 1);
    EXPECT_EQ(byte, 'x');
    // The stranger's connection was closed.
    EXPECT_EQ(::read(stranger, &byte, 1), 0);
    HTSOCKET_CLOSE(accepted, record());
    HTSOCKET_CLOSE(listening, record());
    ::close(stranger);
    ::close(server);
}

}  // namespace

namespace {

TEST_F(FtpGateway, LoginDialoguesEndAsTheServerAnswers) {
    const struct {
        const char *replies;
        const char *user;
        const char *password;  // null: none given
        int anonymous;
        int result;
        const char *sent;
        const char *extra_header;
        int detail;
    } cases[] = {
        {"120 wait\r\n220 hi\r\n331 pw\r\n230 in\r\n", "anonymous", "Webgast@x", 1, 0,
         "USER anonymous\r\nPASS Webgast@x\r\n", nullptr, 0},
        {"220-Welcome\r\n220 hi\r\n230 no password needed\r\n", "bob", nullptr, 0, 0, "USER bob\r\n", nullptr, 0},
        {"421 busy\r\n", "anonymous", "p", 1, -14, "", nullptr, 85},
        {"220 hi\r\n331 pw\r\n530 no\r\n", "anonymous", "p", 1, -14, "USER anonymous\r\nPASS p\r\n", nullptr, 87},
        {"220 hi\r\n331 pw\r\n530 no\r\n", "alice", "wrong", 0, -14, "USER alice\r\nPASS wrong\r\n", nullptr, 88},
        {"220 hi\r\n331 pw\r\n530 no\r\n", "alice", nullptr, 0, -14, "USER alice\r\nPASS\r\n",
         "WWW-authenticate: basic realm=\"FTP server\"", 63},
        {"220 hi\r\n331 pw\r\n332 account\r\n", "alice", "pw", 0, -2, "USER alice\r\nPASS pw\r\n", nullptr, 0},
        {"220 hi\r\n331 pw\r\n450 later\r\n", "alice", "pw", 0, -1, "USER alice\r\nPASS pw\r\n", nullptr, 0},
        {"220 hi\r\n421 later\r\n", "alice", "pw", 0, -1, "USER alice\r\n", nullptr, 0},
        {"220 hi\r\n500 what\r\n", "alice", "pw", 0, -14, "USER alice\r\n", nullptr, 88},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.replies) + " as " + c.user);
        thread_.NextRequest();
        HTThdGlobals *record = this->record();
        ScriptedSession session(record);
        HTFTPLogin login = {};
        login.host = HTAlloc_strdup("ftp.example.org");
        login.user = HTAlloc_strdup(c.user);
        login.password = c.password != nullptr ? HTAlloc_strdup(c.password) : nullptr;
        login.password_given = c.password != nullptr && !c.anonymous;
        login.anonymous = c.anonymous;
        session.get()->login = &login;
        session.Send(c.replies);
        session.EndOfInput();
        HTRequest *request = HTRequest_new(record);
        HTErrorInfo_set(record, 0);
        EXPECT_EQ(HTFTP_login(session.get(), request, record), c.result);
        EXPECT_EQ(session.Received(), c.sent);
        EXPECT_STREQ(record->request.extra_response_header, c.extra_header);
        if (c.detail != 0) EXPECT_EQ(HTErrorInfo_extract(record), c.detail);
        session.get()->login = nullptr;
        HTAlloc_free(login.host);
        HTAlloc_free(login.user);
        HTAlloc_free(login.password);
    }
}

}  // namespace
