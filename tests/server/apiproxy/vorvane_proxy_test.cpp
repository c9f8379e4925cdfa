// The plug-in interface library end to end: the test proxy host loads it and
// the script plug-in, curl is the client and a python3 http.server echo is
// the origin, all on 127.0.0.1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "peers/announcing_process.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

using rez_test::ReadWholeFile;

using Daemon = peers::AnnouncingProcess;

// Builds one --step value for the host: the step code, the entry point and its init text, where
// the tests put a script of commands separated by semicolons. step("service", "rc 200") gives
// "service -> ", then SCRIPT_PLUGIN, then ":vv_script rc 200".
std::string step(const std::string &code, const std::string &init) {
    return code + " -> " + SCRIPT_PLUGIN + ":vv_script " + init;
}

// Gives a test its own directory and echo origin; the host waits for StartHost, because its steps
// and options differ from test to test. Origin(), Proxy() and Own() read the running processes'
// ports, so build URLs with Proxy() or Own() after StartHost.
class Vorvane : public ::testing::Test {
protected:
    void SetUp() override {
        origin_ = std::make_unique<Daemon>(std::vector<std::string>{PYTHON3_BINARY, ECHO_ORIGIN}, dir_.File("origin.txt"), "port ");
        // A port of 0 means the process never announced one; the assertion ends the test here,
        // with the origin's output as the message.
        ASSERT_NE(origin_->port(), 0) << origin_->output();
    }

    // Starts the host on a port the system picks, with its logs in dir_. The file names are the
    // same on every call, and the new process is created before the assignment drops the old one,
    // so a test that needs a second host calls host_.reset() first.
    void StartHost(const std::vector<std::string> &steps, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {PROXYHOST_BINARY, "--listen", "127.0.0.1:0", "--library", VORVANE_LIBRARY,
                                         "--error-log", dir_.File("error.log"), "--access-log", dir_.File("access.log"),
                                         "--event-log", dir_.File("event.log")};
        // Steps are passed in the order given, and extra options follow them.
        for (const std::string &s : steps) argv.insert(argv.end(), {"--step", s});
        argv.insert(argv.end(), extra.begin(), extra.end());
        host_ = std::make_unique<Daemon>(argv, dir_.File("host.txt"), "listening 127.0.0.1:");
        ASSERT_NE(host_->port(), 0) << host_->output();
    }

    std::string Origin(const std::string &path = "/echo") const {
        return "http://127.0.0.1:" + std::to_string(origin_->port()) + path;
    }
    std::string Proxy() const { return "127.0.0.1:" + std::to_string(host_->port()); }
    std::string Own(const std::string &path) const { return "http://" + Proxy() + path; }

    // curl through the host (proxied = absolute form) or to it; -i shows the head.
    std::string Curl(std::vector<std::string> arguments, bool proxied = true) {
        // The empty Expect: header keeps curl from asking for an interim 100 response on larger
        // uploads. With -i such a response would be printed first, and Body() would cut at its
        // blank line. curl's limit of 120 s is below the 150 s given to RunChild, so curl gives up
        // first and can say why.
        std::vector<std::string> argv = {"curl", "-sS", "-i", "--max-time", "120", "-H", "Expect:"};
        // For direct requests --noproxy "*" overrules any proxy set in the environment, which
        // would otherwise change the form of the request.
        if (proxied) argv.insert(argv.end(), {"--proxy", "http://" + Proxy()});
        else argv.insert(argv.end(), {"--noproxy", "*"});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        rez_test::ChildOptions options;
        options.timeout_ms = 150000;
        const rez_test::ChildResult result = rez_test::RunChild(argv, options);
        // The status is 0 for HTTP errors as well, since curl runs without --fail, so tests can
        // inspect 304, 404 or 412 responses. This is an EXPECT because a fatal assertion cannot be
        // used in a function that returns a value.
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return result.out;
    }

    // Cuts at the first blank line, the 4 being the length of the separator. A response without
    // one gives an empty string.
    static std::string Body(const std::string &response) {
        const size_t at = response.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : response.substr(at + 4);
    }

    // Members are destroyed in reverse order: the host goes first, then the origin it talks to,
    // and last the directory that holds their output and logs. Keep the directory first when
    // adding members.
    rez_test::TempDir dir_;
    std::unique_ptr<Daemon> origin_;
    std::unique_ptr<Daemon> host_;
};

// Both steps run within one request, so this shows that variables live from preexit through to
// service. Text and binary lengths differ by the NUL: "from-preexit" has 12 characters and reports
// 13, while "abc" reports 3.
TEST_F(Vorvane, UserVariablesSetAtOneStepAreReadAtALaterOne) {
    StartHost({step("preexit", "set MyVar=from-preexit;binset Bin=abc"),
               step("service", "show MyVar;show MYVAR;bin MyVar;bin Bin;show LOCAL_VARIABLES;rc 200")});
    const std::string body = Body(Curl({Own("/own")}, false));
    EXPECT_NE(body.find("MyVar=from-preexit\n"), std::string::npos) << body;
    // Names are kept as the plug-in spelled them.
    EXPECT_NE(body.find("MYVAR rc=3 len=0\n"), std::string::npos) << body;
    // A text value is stored with its NUL, a binary one without.
    EXPECT_NE(body.find("MyVar len=13 rc=0\n"), std::string::npos) << body;
    EXPECT_NE(body.find("Bin len=3 rc=0\n"), std::string::npos) << body;
    // The value of LOCAL_VARIABLES is itself a list of NAME=value lines in the order the variables
    // were set, so its first entry follows directly on the name that show prints.
    EXPECT_NE(body.find("LOCAL_VARIABLES=MyVar=from-preexit\nBin=abc\n"), std::string::npos) << body;
}

// RFC 1924: 128 bits as 20 base-85 digits.
std::string base85(const std::string &hex) {
    // 32 hex digits fill the 128 bits exactly; a longer input would lose its top digits. A
    // character that is not a hex digit makes stoi throw.
    unsigned __int128 value = 0;
    for (char c : hex) value = value * 16 + static_cast<unsigned>(std::stoi(std::string(1, c), nullptr, 16));
    // The position of a character is its digit value, so the order of this alphabet is part of the
    // encoding.
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-;<=>?@^_`{|}~";
    std::string text(20, '0');
    // Fills from the right, taking the remainder before the comma operator's second half divides.
    // Twenty places suffice because 85^20 is larger than 2^128, and unused places on the left keep
    // the '0' they were filled with. Hex "56" is 86: the remainder 1 goes to place 19, the
    // quotient 1 to place 18, giving eighteen zeros and "11".
    for (int place = 19; place >= 0; --place) text[static_cast<size_t>(place)] = digits[value % 85], value /= 85;
    return text;
}

TEST_F(Vorvane, VariablesTheHostHasDataFor) {
    // The request goes straight to the host, so its URL is a bare path with a query. Header
    // variables are found under either spelling, HTTP_USER_AGENT or http-user-agent, unlike the
    // user variables, which are matched as spelled.
    StartHost({step("service",
                    "show REMOTE_ADDR;show QUERY_STRING;show HTTP_USER_AGENT;show http-user-agent;show REMOTE_USER;"
                    "show PASSWORD;show URL_MD4;show URL_MD4X;show PROXY_ACCESS;show PATH_TRANSLATED;show ORIGINAL_URL;"
                    "show HTTP_X_MISSING;show GATEWAY_INTERFACE;show PEAKCONNECTIONS;show PICS_LABEL;show ALL_VARIABLES;rc 200")});
    const std::string url = Own("/v?a=1&b=2");
    // With -u curl sends Basic credentials; REMOTE_USER and PASSWORD are the two halves the host
    // decodes from them.
    const std::string body = Body(Curl({"-A", "tester/1.0", "-u", "alice:secret", url}, false));
    EXPECT_NE(body.find("REMOTE_ADDR=127.0.0.1\n"), std::string::npos) << body;
    EXPECT_NE(body.find("QUERY_STRING=a=1&b=2\n"), std::string::npos) << body;
    EXPECT_NE(body.find("HTTP_USER_AGENT=tester/1.0\n"), std::string::npos) << body;
    EXPECT_NE(body.find("http-user-agent=tester/1.0\n"), std::string::npos) << body;
    EXPECT_NE(body.find("REMOTE_USER=alice\n"), std::string::npos) << body;
    EXPECT_NE(body.find("PASSWORD=secret\n"), std::string::npos) << body;
    EXPECT_NE(body.find("PROXY_ACCESS=NO\n"), std::string::npos) << body;
    EXPECT_NE(body.find("ORIGINAL_URL=/v?a=1&b=2\n"), std::string::npos) << body;
    // A header the request lacks is nothing, and not a user variable.
    EXPECT_NE(body.find("HTTP_X_MISSING rc=3 len=0\n"), std::string::npos) << body;
    EXPECT_NE(body.find("GATEWAY_INTERFACE=HRXAPI/2.0\n"), std::string::npos) << body;
    EXPECT_NE(body.find("PEAKCONNECTIONS=0\n"), std::string::npos) << body;
    EXPECT_NE(body.find("PICS_LABEL rc=3 len=0\n"), std::string::npos) << body;
    EXPECT_NE(body.find("ALL_VARIABLES=REMOTE_ADDR=127.0.0.1\n"), std::string::npos) << body;
    EXPECT_NE(body.find("HTTP_USER_AGENT=tester/1.0\n"), std::string::npos) << body;
    // The digest of the URL as received, as openssl computes MD4.
    rez_test::WriteWholeFile(dir_.File("url.txt"), "/v?a=1&b=2");
    // MD4 sits in OpenSSL's legacy provider, and naming one provider stops the default one from
    // loading by itself, so both are named. With -r the digest comes first on the line, which lets
    // the first 32 characters be taken as the hex value.
    const rez_test::ChildResult md4 =
        rez_test::RunChild({"openssl", "dgst", "-md4", "-provider", "legacy", "-provider", "default", "-r", dir_.File("url.txt")});
    ASSERT_EQ(md4.exit_status, 0) << md4.err;
    const std::string digest = base85(md4.out.substr(0, 32));
    EXPECT_NE(body.find("URL_MD4=" + digest + "\n"), std::string::npos) << body << digest;
    EXPECT_NE(body.find("URL_MD4X=" + digest + "\n"), std::string::npos) << body;
}

TEST_F(Vorvane, ProxiedRequestsAndTheForwardedHeaderModes) {
    // Names starting with PROXY_ edit the request sent to the origin, HTTP_ names the response to
    // the client. Mode 0 changes a header the client sent and does nothing otherwise, so X-Keep is
    // replaced and X-Absent never appears. Mode 3 with an empty value removes X-Gone, and modes 1
    // and 2 both put in a header that was not there.
    StartHost({step("objecttype",
                    "varm 2 PROXY_X-Added=a;varm 1 PROXY_X-New=b;varm 0 PROXY_X-Keep=replaced;"
                    "varm 0 PROXY_X-Absent=never;varm 3 PROXY_X-Gone=;replace 1 PROXY_X-Rep=r;set HTTP_X-Edit=yes;"
                    "set PROXY_X-Set-Add=one;var PROXY_X-Set-Add=two")},
              {});
    const std::string response = Curl({"-H", "X-Keep: original", "-H", "X-Gone: bye", Origin("/edits")});
    EXPECT_NE(response.find("X-Edit: yes\r\n"), std::string::npos) << response;
    EXPECT_NE(response.find("X-Origin: echo\r\n"), std::string::npos) << response;
    // The origin echoes the request it received, so the body shows the forwarded head after the
    // edits, with plain newlines.
    const std::string body = Body(response);
    EXPECT_NE(body.find("GET /edits HTTP/1.0\n"), std::string::npos) << body;
    EXPECT_NE(body.find("X-Added: a\n"), std::string::npos) << body;
    EXPECT_NE(body.find("X-New: b\n"), std::string::npos) << body;
    EXPECT_NE(body.find("X-Keep: replaced\n"), std::string::npos) << body;
    EXPECT_EQ(body.find("X-Absent"), std::string::npos) << body;
    EXPECT_EQ(body.find("X-Gone"), std::string::npos) << body;
    EXPECT_NE(body.find("X-Rep: r\n"), std::string::npos) << body;
    // A second value for the same forwarded header is added after the first, it does not replace
    // it.
    EXPECT_NE(body.find("X-Set-Add: one\nX-Set-Add: two\n"), std::string::npos) << body;
}

TEST_F(Vorvane, UseProxySendsTheAbsoluteFormAndStatusEditsReachTheClient) {
    // The echo origin plays the next proxy here. The .invalid domain is reserved and does not
    // resolve, so an echo can come back only if the host sent the request to USE_PROXY.
    StartHost({step("objecttype", "set USE_PROXY=" + Origin("/") + ";set HTTP_STATUS=203 Edited")});
    const std::string response = Curl({"http://origin.invalid/upath"});
    // rfind with position 0 can match only at the very start, so a result of 0 means "starts
    // with". The other status line checks work the same way.
    EXPECT_EQ(response.rfind("HTTP/1.0 203 Edited\r\n", 0), 0u) << response;
    EXPECT_NE(Body(response).find("GET http://origin.invalid/upath HTTP/1.0\n"), std::string::npos) << response;
}

TEST_F(Vorvane, ProxyAccessAndPathsOfProxiedRequests) {
    // Returning 200 at this step lets the script's output be the answer. For a proxied request the
    // three path variables hold the full URL with its query, not a path.
    StartHost({step("objecttype", "show PROXY_ACCESS;show PATH_TRANSLATED;show PPATH;show ORIGINAL_URL;rc 200")});
    const std::string body = Body(Curl({Origin("/p?q=1")}));
    EXPECT_NE(body.find("PROXY_ACCESS=YES\n"), std::string::npos) << body;
    EXPECT_NE(body.find("PATH_TRANSLATED=" + Origin("/p?q=1") + "\n"), std::string::npos) << body;
    EXPECT_NE(body.find("PPATH=" + Origin("/p?q=1") + "\n"), std::string::npos) << body;
    EXPECT_NE(body.find("ORIGINAL_URL=" + Origin("/p?q=1") + "\n"), std::string::npos) << body;
}

TEST_F(Vorvane, AServicePluginAnswersWithStatusHeadersAndBody) {
    // In "write  world" the first space separates the command from its text and the second belongs
    // to the text, which gives "hello world".
    StartHost({step("service", "set HTTP_STATUS=201 Made Here;set HTTP_X-Service=yes;write hello;write  world;rc 200")});
    const std::string response = Curl({Own("/svc")}, false);
    EXPECT_EQ(response.rfind("HTTP/1.0 201 Made Here\r\n", 0), 0u) << response;
    EXPECT_NE(response.find("X-Service: yes\r\n"), std::string::npos) << response;
    EXPECT_EQ(Body(response), "hello world");
}

TEST_F(Vorvane, TheHostsOwnRequestsWithoutAServiceGet404) {
    StartHost({});
    EXPECT_EQ(Curl({Own("/nothing")}, false).rfind("HTTP/1.0 404", 0), 0u);
}

TEST_F(Vorvane, EntityTagsGive304OnGetAnd412OnPost) {
    // The script sets the tag, and the host has to judge If-None-Match against it. A matching "v1"
    // gives 304 without a body for GET and 412 for POST; "v2" does not match, so the normal 200
    // goes out and carries the tag.
    StartHost({step("objecttype", "set HTTP_ETAG=\"v1\"")});
    const std::string get = Curl({"-H", "If-None-Match: \"v1\"", Origin("/tag")});
    EXPECT_EQ(get.rfind("HTTP/1.0 304", 0), 0u) << get;
    EXPECT_EQ(Body(get), "");
    const std::string post = Curl({"-H", "If-None-Match: \"v1\"", "--data", "x=1", Origin("/tag")});
    EXPECT_EQ(post.rfind("HTTP/1.0 412", 0), 0u) << post;
    const std::string other = Curl({"-H", "If-None-Match: \"v2\"", Origin("/tag")});
    EXPECT_EQ(other.rfind("HTTP/1.0 200", 0), 0u) << other;
    EXPECT_NE(other.find("ETag: \"v1\"\r\n"), std::string::npos) << other;
}

TEST_F(Vorvane, AChunkedUploadIsReadWholeAndTheOriginStillGetsIt) {
    // The plug-in reads the upload at preexit, before the request is forwarded, so the host must
    // keep the bytes and send them again. The script reports what it read in the X-Read-Length
    // header.
    StartHost({step("preexit", "readvar")});
    std::string upload;
    // This makes 28890 bytes: 3000 lines with 6 fixed characters each, plus 10890 digits.
    for (int i = 0; i < 3000; ++i) upload += "line " + std::to_string(i) + "\n";
    rez_test::WriteWholeFile(dir_.File("upload.txt"), upload);
    // The header makes curl send chunks without a Content-Length, and --data-binary keeps the
    // newlines that --data would strip from a file.
    const std::string response =
        Curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + dir_.File("upload.txt"), Origin("/up")});
    EXPECT_NE(response.find("X-Read-Length: " + std::to_string(upload.size()) + " rc=8\r\n"), std::string::npos) << response;
    const rez_test::ChildResult sha = rez_test::RunChild({"sha256sum", dir_.File("upload.txt")});
    const std::string body = Body(response);
    EXPECT_NE(body.find("body-length: " + std::to_string(upload.size()) + "\n"), std::string::npos) << body;
    // sha256sum prints the 64 hex digits first, then the file name. An equal hash shows that the
    // replayed body was not cut or reordered.
    EXPECT_NE(body.find("body-sha256: " + sha.out.substr(0, 64)), std::string::npos) << body;
    EXPECT_NE(body.find("Transfer-Encoding: chunked"), std::string::npos) << body;
}

TEST_F(Vorvane, ALengthDelimitedBodyReadByAServicePlugin) {
    // A complete read reports 8, as it does for the chunked upload; the ten bytes follow on the
    // next line.
    StartHost({step("service", "read;rc 200")});
    const std::string body = Body(Curl({"--data-binary", "0123456789", Own("/r")}, false));
    EXPECT_EQ(body, "read=10 rc=8\n0123456789");
}

TEST_F(Vorvane, TransmogrifiersAndFiltersRewriteBodiesAndMarkThemOnce) {
    const std::string plugin = SCRIPT_PLUGIN;
    // The expected "B0DY-LENGTH" needs both plug-ins: the upper case from the transmogrifier and
    // the zero in place of the O from the data filter.
    StartHost({}, {"--transmogrifier", "upper -> " + plugin + ":tr_open,tr_write,tr_close,tr_error", "--datafilter",
                   plugin + ":df_open,df_write,df_close"});
    const std::string response = Curl({Origin("/tr")});
    const std::string body = Body(response);
    EXPECT_NE(body.find("GET /TR HTTP/1.0\n"), std::string::npos) << response;
    EXPECT_NE(body.find("B0DY-LENGTH: 0\n"), std::string::npos) << response;
    size_t warnings = 0;
    // Counts every occurrence, since two plug-ins changed the body and the response must still
    // carry a single warning.
    for (size_t at = response.find("Warning: 214 "); at != std::string::npos; at = response.find("Warning: 214 ", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 1u) << response;
    EXPECT_NE(response.find("\"Transmogrified\""), std::string::npos) << response;
    // no-transform: the body as the origin sent it, and no warning (data
    // filters are the proxy's own and do not look at it).
    host_.reset();
    // This host has no data filter, because one would change the body even under no-transform and
    // hide what is being checked.
    StartHost({}, {"--transmogrifier", "upper -> " + plugin + ":tr_open,tr_write,tr_close,tr_error"});
    const std::string kept = Curl({"-H", "Cache-Control: no-transform", Origin("/tr")});
    EXPECT_NE(Body(kept).find("GET /tr HTTP/1.0\n"), std::string::npos) << kept;
    EXPECT_NE(Body(kept).find("body-length: 0\n"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("Warning: 214"), std::string::npos) << kept;
}

TEST_F(Vorvane, ATransmogrifierWhoseOpenRefusesLetsTheBodyPass) {
    const std::string plugin = SCRIPT_PLUGIN;
    // Only the open entry point differs from the working transmogrifier, so the unchanged body is
    // due to the refusal.
    StartHost({}, {"--transmogrifier", "refuse -> " + plugin + ":tr_refuse,tr_write,tr_close,tr_error"});
    const std::string response = Curl({Origin("/ok")});
    EXPECT_NE(Body(response).find("GET /ok HTTP/1.0\n"), std::string::npos) << response;
}

TEST_F(Vorvane, CgiScriptsWithCrLfAndLfLinesAndFiles) {
    // The doubled backslashes leave \r and \n in the script for the shell's printf to expand. One
    // script ends its header lines with CR LF and the other with LF alone; the client must see CR
    // LF both times.
    rez_test::WriteWholeFile(dir_.File("crlf.sh"), "printf 'Content-Type: text/plain\\r\\nX-Cgi: crlf\\r\\n\\r\\nfrom crlf'\n");
    rez_test::WriteWholeFile(dir_.File("lf.sh"), "printf 'Content-Type: text/plain\\nX-Cgi: lf\\n\\nfrom lf'\n");
    rez_test::WriteWholeFile(dir_.File("page.html"), "<p>file body</p>\n");
    StartHost({step("service", "exec " + dir_.File("crlf.sh") + ";showrc;rc 200")});
    const std::string crlf = Curl({Own("/cgi")}, false);
    EXPECT_NE(crlf.find("X-Cgi: crlf\r\n"), std::string::npos) << crlf;
    // The script's output has no final newline, so the text from showrc follows it directly.
    EXPECT_EQ(Body(crlf), "from crlfrc=0\n");
    host_.reset();
    StartHost({step("service", "exec " + dir_.File("lf.sh") + ";rc 200")});
    const std::string lf = Curl({Own("/cgi")}, false);
    EXPECT_NE(lf.find("X-Cgi: lf\r\n"), std::string::npos) << lf;
    EXPECT_EQ(Body(lf), "from lf");
    host_.reset();
    // The type comes out as text/html for page.html. The missing second file yields rc=1 but
    // leaves the page already written as it was.
    StartHost({step("service", "file " + dir_.File("page.html") + ";showrc;file /nonexistent;showrc;rc 200")});
    const std::string file = Curl({Own("/file")}, false);
    EXPECT_NE(file.find("Content-Type: text/html\r\n"), std::string::npos) << file;
    EXPECT_EQ(Body(file), "<p>file body</p>\nrc=0\nrc=1\n");
}

TEST_F(Vorvane, AScriptThatCannotRunFailsTheExecCall) {
    ::mkdir(dir_.File("scripts").c_str(), 0755);
    // Two different failures: missing.sh was never written, and "scripts" exists but is a
    // directory.
    StartHost({step("service", "exec " + dir_.File("missing.sh") + ";showrc;exec " + dir_.File("scripts") +
                                   ";showrc;rc 200")});
    // Nothing ran: each call says so and the page holds only what the plug-in wrote.
    EXPECT_EQ(Body(Curl({Own("/cgi")}, false)), "rc=1\nrc=1\n");
}

TEST_F(Vorvane, ForwardCallsAnswerTheRequest) {
    StartHost({step("service", "noauth " + Origin("/forwarded") + ";showrc;rc 200")});
    const std::string response = Curl({Own("/start")}, false);
    EXPECT_NE(Body(response).find("GET /forwarded HTTP/1.0\n"), std::string::npos) << response;
    // After the forward the answering calls report 11.
    EXPECT_EQ(Body(response).find("rc="), std::string::npos) << response;
    host_.reset();
    // The denied URL is the one the plug-in asks for, so the call returns 1 and the request is
    // still unanswered. That is why the output of showrc reaches the client here.
    StartHost({step("service", "proxy " + Origin("/denied") + ";showrc;rc 200")}, {"--deny", Origin("/denied")});
    EXPECT_EQ(Body(Curl({Own("/start")}, false)), "rc=1\n");
}

TEST_F(Vorvane, AForwardedPostWithThePluginsBodyHasOneLength) {
    const auto count = [](const std::string &text, const std::string &what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    for (const char *call : {"proxy", "noauth"}) {
        SCOPED_TRACE(call);
        // The plug-in's "twelve bytes" is 12 long and the client's own body is 21, so a
        // Content-Length passed on from the client would show up as a second or a wrong one.
        StartHost({step("service", std::string(call) + " " + Origin("/forwarded") + " twelve bytes;rc 200")});
        const std::string body = Body(Curl({"-d", "the client's own body", Own("/start")}, false));
        EXPECT_NE(body.find("POST /forwarded HTTP/1.0\n"), std::string::npos) << body;
        // The search is case-sensitive, so the origin's own "body-length: " line is not counted.
        EXPECT_EQ(count(body, "Content-Length: "), 1) << body;
        EXPECT_NE(body.find("Content-Length: 12\n"), std::string::npos) << body;
        EXPECT_NE(body.find("body-length: 12\n"), std::string::npos) << body;
        // The old host must be gone before the next round starts one with the same files.
        host_.reset();
    }
}

// A raw client: sends the request, reads until the host closes.
std::string exchange(int port, const std::string &request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // MSG_NOSIGNAL turns a connection closed by the host into an error return, where a SIGPIPE
    // would kill the test process.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        for (;;) {
            struct pollfd entry = {fd, POLLIN, 0};
            // The limit of 60 s applies to each wait, not to the whole exchange; on a timeout the
            // bytes read so far are returned.
            if (::poll(&entry, 1, 60000) <= 0) break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

TEST_F(Vorvane, TheClientsBytesAreCountedBetweenQueries) {
    // readvar comes first so that the body has been read before the first count. The results are
    // printed later by counts, since printing them in between would add to the bytes being
    // counted.
    StartHost({step("service",
                    "readvar;count CLIENT_RBYTES;count CLIENT_RBYTES;write 0123456789;count CLIENT_WBYTES;"
                    "count CLIENT_WBYTES;counts;show CLIENTMETHOD;show REQUEST_METHOD;rc 200")});
    // Sent raw because the exact size must be known: 22 bytes of request line, 19 of header, 2 for
    // the blank line and 5 of body make 48.
    const std::string request = "POST /count HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello";
    const std::string answer = exchange(host_->port(), request);
    const size_t head = answer.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << answer;
    // Read: the whole request, body included; written: the head and the ten
    // bytes before the query. Each query starts the count anew.
    EXPECT_EQ(answer.substr(head + 4), "0123456789CLIENT_RBYTES=" + std::to_string(request.size()) +
                                           " rc=0\nCLIENT_RBYTES=0 rc=0\nCLIENT_WBYTES=" + std::to_string(head + 4 + 10) +
                                           " rc=0\nCLIENT_WBYTES=0 rc=0\nCLIENTMETHOD=POST\nREQUEST_METHOD=POST\n");
}

TEST_F(Vorvane, ARequestForTheHostsOwnAddressIsItsOwn) {
    StartHost({step("service", "show PROXY_ACCESS;write own page;rc 200")});
    // The absolute form looks like a proxied request, but it names the host's own address and
    // port, so PROXY_ACCESS must be NO.
    const std::string answer =
        exchange(host_->port(), "GET http://127.0.0.1:" + std::to_string(host_->port()) + "/own HTTP/1.0\r\n\r\n");
    EXPECT_EQ(Body(answer), "PROXY_ACCESS=NO\nown page") << answer;
    host_.reset();
    // Served once: it did not come back to the host as a forwarded request.
    const std::string log = ReadWholeFile(dir_.File("access.log"));
    // The log has one line per request, so a request that looped back would have left a second.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(Vorvane, AsynchronousRequestsAreAwaited) {
    // The two URLs are separated by a comma; the answer gives the result of the wait, then one
    // status for each URL.
    StartHost({step("service", "async " + Origin("/a1") + "," + Origin("/a2") + ";rc 200")});
    EXPECT_EQ(Body(Curl({Own("/async")}, false)), "async wait rc=0 200 200\n");
}

TEST_F(Vorvane, MisusedCallsGetTheirCodes) {
    StartHost({step("service", "misuse;rc 200")});
    // The calls return error codes and the request goes on, so the page with all of them is still
    // delivered.
    EXPECT_EQ(Body(Curl({Own("/m")}, false)), "misuse extract=3 label=4 auth=4 read=3 replace=3 restart=0 urlrw=1\n");
}

TEST_F(Vorvane, PoolAndCacheCalls) {
    StartHost({step("service", "pool;cache http://cached.example/x;rc 200")});
    const std::string body = Body(Curl({Own("/pc")}, false));
    EXPECT_NE(body.find("pool left+right second 0000 null\n"), std::string::npos) << body;
    // Not found after the invalidation: the cache's error 1, mapped to 13.
    EXPECT_NE(body.find("cache create=0 write=0 found=1 shared=1 read=0 X-Entry:1|hello inval=0 after=0/13 bad=35\n"),
              std::string::npos)
        << body;
    EXPECT_NE(ReadWholeFile(dir_.File("error.log")).find("Do not call HTTPD_MP_free!"), std::string::npos);
}

TEST_F(Vorvane, HostSettingsReachTheVariables) {
    rez_test::WriteWholeFile(dir_.File("rules.conf"), "# rules\n");
    // The same supply call is made at two steps: at pics it succeeds with 0, at objecttype it gets
    // 4. rcvar keeps each code in a user variable, because the page is written later, at the
    // service step.
    StartHost({step("pics", "supply a-label;rcvar LabelRc"), step("objecttype", "supply too-early;rcvar EarlyRc"),
               step("service", "show LabelRc;show EarlyRc;show QOS_CONTROL;show RULE_FILE_PATH;show PROXY_ACCESS;show PPATH;show SERVER_SOFTWARE;"
                               "show MAXACTIVETHREADS;show TRACE;show PASSWORD;rc 200")},
              {"--qos-control", "on", "--rule-file", dir_.File("rules.conf"), "--reverse", "/app/=" + Origin("/real/"),
               "--trace", dir_.File("trace.log"), "--trace-level", "44"});
    const std::string body = Body(Curl({"-u", "bob:hush", Own("/app/page")}, false));
    EXPECT_NE(body.find("LabelRc=0\nEarlyRc=4\n"), std::string::npos) << body;
    EXPECT_NE(body.find("QOS_CONTROL=YES\n"), std::string::npos) << body;
    EXPECT_NE(body.find("RULE_FILE_PATH=" + dir_.File("rules.conf") + "\n"), std::string::npos) << body;
    // A --reverse path is proxied.
    EXPECT_NE(body.find("PROXY_ACCESS=YES\n"), std::string::npos) << body;
    // The mapping swaps the prefix and keeps the rest: /app/page becomes /real/page at the origin.
    EXPECT_NE(body.find("PPATH=" + Origin("/real/page") + "\n"), std::string::npos) << body;
    EXPECT_NE(body.find("SERVER_SOFTWARE=proxyhost/1.0\n"), std::string::npos) << body;
    EXPECT_NE(body.find("MAXACTIVETHREADS=4\n"), std::string::npos) << body;
    EXPECT_NE(body.find("TRACE=VV\n"), std::string::npos) << body;
    // The trace shows the calls but never the password.
    const std::string trace = ReadWholeFile(dir_.File("trace.log"));
    // The failure message is cut to 2000 characters, as a trace can be long.
    EXPECT_NE(trace.find("plug-in..... HTTPD_extract() called"), std::string::npos) << trace.substr(0, 2000);
    EXPECT_NE(trace.find("plug-in..... httpd_getvar() called") + trace.find("HTTPD_extract() args..... name= PASSWORD"),
              std::string::npos);
    // The script did ask for PASSWORD, so the value went through a traced call and still must not
    // show up.
    EXPECT_EQ(trace.find("hush"), std::string::npos);
    // Without a service, the reverse mapping fetches from the origin.
    host_.reset();
    StartHost({}, {"--reverse", "/app/=" + Origin("/real/")});
    EXPECT_NE(Body(Curl({Own("/app/page")}, false)).find("GET /real/page HTTP/1.0\n"), std::string::npos);
}

TEST_F(Vorvane, TheBodyLimitRefusesLargerUploads) {
    // Ten bytes against a limit of 8: the read returns nothing and code 9, not the first 8 bytes,
    // and the plug-in can still answer.
    StartHost({step("service", "read;rc 200")}, {"--body-limit", "8"});
    EXPECT_EQ(Body(Curl({"--data-binary", "0123456789", Own("/r")}, false)), "read=0 rc=9\n");
}

TEST_F(Vorvane, ChallengesAndRefusals) {
    // The script returns just a code, so the challenge header must come from the host:
    // WWW-Authenticate with 401, Proxy-Authenticate with 407.
    StartHost({step("authorization", "rc 401")});
    const std::string own = Curl({Own("/x")}, false);
    EXPECT_EQ(own.rfind("HTTP/1.0 401", 0), 0u) << own;
    EXPECT_NE(own.find("WWW-Authenticate: Basic"), std::string::npos) << own;
    host_.reset();
    StartHost({step("authorization", "rc 407")});
    const std::string proxied = Curl({Origin("/x")});
    EXPECT_EQ(proxied.rfind("HTTP/1.0 407", 0), 0u) << proxied;
    EXPECT_NE(proxied.find("Proxy-Authenticate: Basic"), std::string::npos) << proxied;
    host_.reset();
    StartHost({step("authentication", "auth;rc 403")});
    EXPECT_EQ(Curl({Origin("/x")}).rfind("HTTP/1.0 403", 0), 0u);
}

TEST_F(Vorvane, LogsAndTheServerSteps) {
    // Written out by hand because step() names vv_script, while this step needs the vv_init entry
    // point.
    const std::string init = std::string("server-init -> ") + SCRIPT_PLUGIN + ":vv_init loge init ran;set SRV=1";
    StartHost({init, step("server-term", "loge term ran"), step("log", "loga access line;logv event line"),
               step("service", "loge plug-in error;rc 200")});
    // The response does not matter here; the request is made so that the service and log steps
    // run.
    Curl({Own("/l")}, false);
    // Stopping the host makes the server-term step run, so the logs are read after this. The exit
    // status must be 0.
    EXPECT_EQ(host_->Stop(), 0);
    const std::string errors = ReadWholeFile(dir_.File("error.log"));
    EXPECT_NE(errors.find("] init ran\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("] plug-in error\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("] term ran\n"), std::string::npos) << errors;
    // The log has to open with the bracketed prefix whose end the searches above look for.
    EXPECT_EQ(errors.find('['), 0u) << errors;
    EXPECT_NE(ReadWholeFile(dir_.File("access.log")).find("access line\n"), std::string::npos);
    EXPECT_NE(ReadWholeFile(dir_.File("event.log")).find("event line"), std::string::npos);
}

TEST_F(Vorvane, TheLibraryExportsItsCallsAndPluginsDoNotLinkIt) {
    // nm prints the name last on its line, so the leading space and the newline make the search
    // match whole names and not parts of longer ones.
    const rez_test::ChildResult exports = rez_test::RunChild({"nm", "-D", "--defined-only", VORVANE_LIBRARY});
    for (const char *name : {"set_api_callbacks", "HTAPIdata_new", "HTXTRACT", "htgetvar", "HTREAD", "HTWRITE", "HTPROXY",
                             "HTTransmogrify_new", "HTFilterstream_new", "HTCGI_new", "HTAPIAsyncReq_done", "CCSWAP",
                             "errmap", "CCAPIVersion", "HTMyStaticConfig", "HTCFs_afterDeleteCallbacks"})
        EXPECT_NE(exports.out.find(std::string(" ") + name + "\n"), std::string::npos) << name;
    // These symbols are left undefined in the library, so whatever process loads it has to provide
    // them.
    const rez_test::ChildResult imports = rez_test::RunChild({"nm", "-D", "--undefined-only", VORVANE_LIBRARY});
    for (const char *name : {"HTParse_scan", "HTInetString", "HTTrace_level", "HTTrace_module", "tc", "out_of_memory"})
        EXPECT_NE(imports.out.find(std::string(" ") + name + "\n"), std::string::npos) << name;
    // The dynamic section lists the libraries a plug-in needs at load time; this one must not name
    // the interface library there.
    const rez_test::ChildResult needed = rez_test::RunChild({"readelf", "-d", SCRIPT_PLUGIN});
    EXPECT_EQ(needed.out.find("vorvane"), std::string::npos) << needed.out;
}

}  // namespace
