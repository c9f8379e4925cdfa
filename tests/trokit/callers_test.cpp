// The three callers' call sequences, replayed by trokit-replay with each
// caller's own loading, against openssl s_client / s_server, python3's ssl
// and the openssl tools that read the files we write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "background.h"
#include "install_tree/install_tree.h"
#include "pki.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

using trokit_test::Background;
using trokit_test::MustRun;
using trokit_test::Pki;

// Starts trokit-replay in its c1, c2 and c3 modes and checks each run from both ends: by the lines
// the helper prints and by what openssl, python3 and the file system show. A server runs as a
// Background; the test reads its port, connects a client, then waits for the matching output line
// before it goes on, so that steps can't overtake each other. The --connections value matches the
// number of clients a test starts, which lets Finish see the helper end by itself. The daemon
// tests share one installed tree and the web tests one directory of certificates, each built once
// per suite.
const std::string kLibraryPath = "LD_LIBRARY_PATH=" TROKIT_LIBRARY_DIR;

// Puts the helper and its mode in front of the options: "c1-serve" with {"--connections", "3"}
// gives {TROKIT_REPLAY, "c1-serve", "--connections", "3"}. The vector is taken by value, so a
// caller's own list stays as it was.
std::vector<std::string> Replay(const std::string& mode, std::vector<std::string> options) {
    options.insert(options.begin(), {TROKIT_REPLAY, mode});
    return options;
}

// Key generation and 100,000-round key derivation take a while on a busy machine.
rez_test::ChildOptions Patient(std::vector<std::string> environment = {}) {
    rez_test::ChildOptions options;
    options.extra_environment = std::move(environment);
    // Three minutes for each child, in milliseconds.
    options.timeout_ms = 180000;
    return options;
}

// Under ASan, the leak check at this helper's exit made the sanitizer's own
// checking thread crash in a fresh build ("Tracer caught signal 11"), after
// the helper had done all its work. Memory errors are still caught.
std::string WithoutExitLeakCheck() {
    // Options already set are kept and detect_leaks=0 goes last, because the sanitizer lets a
    // later setting override an earlier one. "abort_on_error=1" becomes
    // "abort_on_error=1:detect_leaks=0"; an unset or empty variable adds neither text nor colon.
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options != nullptr && *options != '\0' ? std::string(options) + ":" : "") +
           "detect_leaks=0";
}

// Returns standard output alone. The exit status is dropped, so a failed command shows up only as
// missing text in the checks that follow; commands whose messages matter add 2>&1 themselves.
std::string Sh(const std::string& command) { return rez_test::RunChild({"sh", "-c", command}, Patient()).out; }

// Keeps the shell from splitting or expanding a path. The text must not hold a single quote, since
// nothing is escaped.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Lets date parse the time format openssl prints. stol stops at the newline after the digits and
// throws if there are no digits at all, so an empty date string can't slip through as zero unless
// date itself accepts it.
long Seconds(const std::string& date) { return std::stol(MustRun({"date", "-d", date, "+%s"})); }

// Gives the first group of the first match, or an empty string when nothing matches. A dot doesn't
// match a newline in this regex grammar, so "notAfter=(.*)\n" stays within its line.
std::string Field(const std::string& text, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

// The call gets one byte less than the zeroed buffer holds, so the result is terminated even when
// a long name is cut.
std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// ------------------------------------------------------------ socket library

TEST(SocketLibraryCaller, TemporaryDatabaseServesOpensslAndPython) {
    // No --db is given here, so the helper picks the database path itself; TMPDIR leads it into
    // this test's own directory.
    rez_test::TempDir tmp;
    Background replay(Replay("c1-serve", {"--connections", "3"}), {kLibraryPath, "TMPDIR=" + tmp.path()});
    // Drops the three characters of "db " and leaves the path.
    std::string db = replay.WaitForLine("db ").substr(3);
    int port = replay.Port();
    ASSERT_NE(port, 0) << replay.output();
    struct stat info {};
    ASSERT_EQ(stat(db.c_str(), &info), 0) << db;
    // Only the owner may read or write the file, since it holds a private key. The next check
    // wants uid 0 as owner, so the test has to run as root.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, 0u);
    std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string(port);
    std::string session = tmp.File("session.pem");

    // First of the three connections. With tickets off, TLS 1.2 can resume only through the
    // server's session cache, which is what the second connection is meant to prove; -sess_out
    // saves the session for it. Input from /dev/null makes s_client leave after the handshake.
    std::string cert = Sh(connect + " -tls1_2 -no_ticket -sess_out " + Quoted(session) +
                          " </dev/null 2>/dev/null | openssl x509 -noout -subject -issuer -nameopt RFC2253 -text -dates");
    // RFC2253 output lists the name from its last part to its first, so CN leads. Equal subject
    // and issuer show that the certificate is self-signed.
    EXPECT_NE(cert.find("subject=CN=OMBU Self-Signed Certificate,OU=KOV,O=KOV Network,C=US\n"
                        "issuer=CN=OMBU Self-Signed Certificate,OU=KOV,O=KOV Network,C=US\n"),
              std::string::npos)
        << cert;
    EXPECT_NE(cert.find("Public-Key: (2048 bit)"), std::string::npos) << "1024 asked, 2048 made";
    EXPECT_NE(cert.find("Version: 3 (0x2)"), std::string::npos);
    EXPECT_NE(cert.find("CA:FALSE"), std::string::npos);
    EXPECT_NE(cert.find("TLS Web Server Authentication"), std::string::npos);
    EXPECT_NE(cert.find("DNS:" + HostName()), std::string::npos);
    // Comparing the two ends makes the check independent of when the test runs: 3650 days are
    // 315,360,000 seconds.
    EXPECT_EQ(Seconds(Field(cert, "notAfter=(.*)\n")) - Seconds(Field(cert, "notBefore=(.*)\n")), 3650L * 86400);

    // The server caches the session when its side of the handshake ends.
    EXPECT_EQ(replay.WaitForLine("handshake "), "handshake 0");
    // The saved session is offered again. s_client prints "Reused" instead of "New" only if the
    // server still knew it.
    std::string resumed = Sh(connect + " -tls1_2 -no_ticket -sess_in " + Quoted(session) + " </dev/null 2>&1");
    EXPECT_NE(resumed.find("Reused, TLSv1.2"), std::string::npos) << resumed;

    // Third connection. A TLS record carries at most 16,384 bytes of data, so 4,194,304 bytes need
    // at least 256 records each way, and reads and writes that end inside a message get exercised
    // too.
    auto echo = rez_test::RunChild({PYTHON3_BINARY, TROKIT_TEST_SCRIPTS "/echo_client.py", std::to_string(port), "4194304"},
                                   Patient());
    ASSERT_EQ(echo.exit_status, 0) << echo.err;
    std::string sent = Field(echo.out, "sent (\\w+)");
    // Without this length check, two missing lines would both give an empty string and the
    // comparison below would pass.
    EXPECT_EQ(sent.size(), 64u);
    EXPECT_EQ(Field(echo.out, "back (\\w+)"), sent) << "4 MiB came back unchanged";

    // Ends the helper first, so that its closing lines are in the output before they are counted
    // and searched.
    EXPECT_EQ(replay.Finish(), 0) << replay.output();
    // Needs a name: a regex iterator keeps a pointer to its regex and doesn't accept a temporary.
    // The same holds for the text, so output() has to return the same string for both ends of the
    // range.
    const std::regex handshakes("handshake 0\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(replay.output().begin(), replay.output().end(), handshakes),
                            std::sregex_iterator()),
              3)
        << replay.output();
    EXPECT_NE(replay.output().find("removed 0\nexists 0\n"), std::string::npos) << "the temporary database is gone";
}

TEST(SocketLibraryCaller, LoadsEachVersionByBareName) {
    // The wanted output is compared whole. The blank after "resolved 20" stands before an error
    // text that is empty on success; for versions 3 and 6 that text is "no such version", which
    // differs from the loader's own message for a missing file, checked at the end.
    const struct {
        const char* version;
        bool with_path;
        int want_exit;
        const char* want;
    } cases[] = {
        {"5", true, 0, "load 1 resolved 20 \n"},
        {"4", true, 0, "load 1 resolved 20 \nsame 1\n"},
        {"3", true, 1, "load 0 resolved 0 no such version\n"},
        {"6", true, 1, "load 0 resolved 0 no such version\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        rez_test::ChildOptions options = Patient();
        if (c.with_path) options.extra_environment = {kLibraryPath};
        auto loaded = rez_test::RunChild(Replay("c1-load", {"--version", c.version}), options);
        EXPECT_EQ(loaded.exit_status, c.want_exit) << loaded.err;
        EXPECT_EQ(loaded.out, c.want);
    }
    // Without the search path the bare name finds nothing (the machine has no toolkit installed).
    rez_test::ChildOptions bare = Patient({"LD_LIBRARY_PATH="});
    auto missing = rez_test::RunChild(Replay("c1-load", {"--version", "5"}), bare);
    EXPECT_EQ(missing.exit_status, 1);
    // The file name in the message shows how the version enters the bare name: "5" gives
    // libtro5km.so.
    EXPECT_NE(missing.out.find("libtro5km.so: cannot open shared object file"), std::string::npos) << missing.out;
}

// A link already sits at the database path. The first create must refuse it, the remove must take
// away the link and not the file behind it, and the second create must then succeed. With zero
// connections the helper stops after this setup.
TEST(SocketLibraryCaller, PlantedNameIsRemovedOnceAndMadeAgain) {
    rez_test::TempDir tmp;
    std::string target = tmp.File("victim");
    rez_test::WriteWholeFile(target, "untouched");
    std::string db = tmp.File("ssldbXYZ");
    ASSERT_EQ(symlink(target.c_str(), db.c_str()), 0);
    auto run = rez_test::RunChild(Replay("c1-serve", {"--db", db, "--connections", "0"}),
                                  Patient({kLibraryPath}));
    // The five lines are searched as one block, so a second remove or create between them would
    // fail the test. The victim's text is read afterwards to show that neither create nor remove
    // went through the link.
    EXPECT_NE(run.out.find("create 9\nremove 0\ncreate 0\nselfsigned 0\ninit 0\n"), std::string::npos) << run.out;
    EXPECT_EQ(rez_test::ReadWholeFile(target), "untouched");
}

// ------------------------------------------------------------ daemon

class DaemonCaller : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The directory is held by pointer because it
    // has to be made here and removed in TearDownTestSuite, not when static objects are set up.
    static void SetUpTestSuite() {
        root_ = new rez_test::TempDir;
        auto installed = rez_test::InstallComponent(TROKIT_BUILD_DIR, "trokit", root_->path());
        ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    // Runs a command with the installed tree laid over the system paths, so the helper finds the
    // libraries in /usr/lib and needs no LD_LIBRARY_PATH.
    static std::vector<std::string> InTree(const std::vector<std::string>& argv) {
        return rez_test::OverInstallTree(root_->path(), argv);
    }

    // Must run before CreateDb, which passes ca.der and ca.p8 on. The export password has to equal
    // the --initial one there, because InsertKey decrypts the key with the password of the
    // database it goes into.
    void MakeCa() {
        pki_.MakeCa("ca", "/C=US/O=KOV/CN=KOV Quendil Test CA");
        pki_.ExportDer("ca", "pelku");
    }

    // Builds the database under the initial password "pelku" and then changes it to the given one.
    // Passing "pelku" therefore leaves a database whose password is the initial one.
    rez_test::ChildResult CreateDb(const std::string& password) {
        return rez_test::RunChild(InTree(Replay("c2-createdb", {"--dir", dir_.path() + "/", "--ca-cert", pki_.Path("ca.der"),
                                                                "--ca-key", pki_.Path("ca.p8"), "--initial", "pelku",
                                                                "--password", password})),
                                  Patient({WithoutExitLeakCheck()}));
    }

    static rez_test::TempDir* root_;
    rez_test::TempDir dir_;
    // Has to stay below dir_: members are initialised in the order they are declared, and this one
    // reads dir_'s path.
    Pki pki_{dir_.path()};
};

rez_test::TempDir* DaemonCaller::root_ = nullptr;

TEST_F(DaemonCaller, InstallPutsLibrariesLinksAndToolInPlace) {
    std::string lib = root_->path() + "/usr/lib/";
    for (const char* file : {"libtro5km.so", "libtro5ssl.so"}) {
        struct stat info {};
        // lstat doesn't follow links, so this proves that the version 5 libraries are regular
        // files and not links themselves.
        EXPECT_EQ(lstat((lib + file).c_str(), &info), 0) << file;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << file;
    }
    // The link targets are bare names. They resolve within the link's own directory, so the tree
    // works wherever it is placed.
    EXPECT_EQ(MustRun({"readlink", lib + "libtro4km.so"}), "libtro5km.so\n");
    EXPECT_EQ(MustRun({"readlink", lib + "libtro4ssl.so"}), "libtro5ssl.so\n");
    EXPECT_EQ(access((root_->path() + "/usr/bin/trokdb").c_str(), X_OK), 0);
    // Inside the tree's namespace the real /usr/lib path finds them.
    auto seen = rez_test::RunChild(InTree({"sh", "-c", "ls /usr/lib/libtro4km.so /usr/lib/libtro5ssl.so"}), Patient());
    EXPECT_EQ(seen.exit_status, 0) << seen.err;
}

TEST_F(DaemonCaller, CreatedDatabaseServesVerifiedClients) {
    MakeCa();
    auto created = CreateDb("S3cret");
    ASSERT_EQ(created.exit_status, 0) << created.out << created.err;
    // Reason 1 goes with a successful load; the failures in DaemonLoading give 2 and 3.
    EXPECT_NE(created.out.find("load 1 reason 1"), std::string::npos) << created.out;
    // Each step is looked for anywhere in the output, so this checks that every one succeeded, but
    // not their order.
    for (const char* step : {"CreateNewKeyDb 0", "InsertKey 0", "CreateNewCertReq 0", "IssueCert 0", "ReceiveCert 0",
                             "SetDefaultKeyByLabel 0", "DeleteKey 0", "StoreCACert 0", "CloseKeyDb 0", "ChangeKeyDbPwd 0"})
        EXPECT_NE(created.out.find(step), std::string::npos) << step << "\n" << created.out;
    std::string db = dir_.File("amd.kdb");
    struct stat info {};
    ASSERT_EQ(stat(db.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // openssl reads it with the new password only: one key (the server's), the CA as trusted.
    std::string keys = MustRun({"openssl", "pkcs12", "-in", db, "-nocerts", "-nodes", "-passin", "pass:S3cret"});
    const std::regex key_header("BEGIN PRIVATE KEY");
    // The CA's key was inserted to sign the server's certificate and then deleted. A count of two
    // would mean that it had reached the disk.
    EXPECT_EQ(std::distance(std::sregex_iterator(keys.begin(), keys.end(), key_header), std::sregex_iterator()), 1);
    EXPECT_NE(keys.find("friendlyName: EZQK"), std::string::npos) << keys;
    std::string certs = MustRun({"openssl", "pkcs12", "-in", db, "-info", "-nokeys", "-passin", "pass:S3cret"});
    EXPECT_NE(certs.find("friendlyName: KOV Quendil Server Administration"), std::string::npos);
    EXPECT_EQ(certs.find("KOVEZQ"), std::string::npos);
    // MustRun throws when the command fails, so the exception means that openssl could not open
    // the file with the initial password.
    EXPECT_THROW(MustRun({"openssl", "pkcs12", "-in", db, "-noout", "-passin", "pass:pelku"}), std::runtime_error);

    Background daemon(InTree(Replay("c2-serve", {"--dir", dir_.path() + "/", "--password", "S3cret", "--connections", "2"})));
    int port = daemon.Port();
    ASSERT_NE(port, 0) << daemon.output();
    // With -verify_return_error s_client breaks off the handshake on a bad chain; without it, it
    // would report the error and carry on.
    std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -CAfile " +
                          Quoted(pki_.Path("ca.pem")) + " -verify_return_error";
    std::string verified = Sh(connect + " </dev/null 2>&1");
    EXPECT_NE(verified.find("Verify return code: 0 (ok)"), std::string::npos) << verified;
    std::string cert_file = dir_.File("served.pem");
    // s_client prints the certificate among other text. [^] matches any character, newlines
    // included, where a dot would stop at the end of the first line; the lazy *? ends the match at
    // the first END line.
    rez_test::WriteWholeFile(cert_file, Field(verified, "(-----BEGIN CERTIFICATE-----[^]*?-----END CERTIFICATE-----)"));
    std::string cert = MustRun({"openssl", "x509", "-in", cert_file, "-noout", "-subject", "-issuer", "-serial",
                                "-dates", "-nameopt", "RFC2253"});
    EXPECT_NE(cert.find("subject=CN=KOV Quendil Server Admin Daemon,OU=KOV,C=US\n"), std::string::npos) << cert;
    EXPECT_NE(cert.find("issuer=CN=KOV Quendil Test CA,O=KOV,C=US\n"), std::string::npos) << cert;
    // The eight fixed digits are the caller's serial prefix and sixteen more follow, 24 hex digits
    // in all.
    EXPECT_TRUE(std::regex_search(cert, std::regex("serial=DAED0010[0-9A-F]{16}\n"))) << cert;
    // 1460 days are 126,144,000 seconds.
    EXPECT_EQ(Seconds(Field(cert, "notAfter=(.*)\n")) - Seconds(Field(cert, "notBefore=(.*)\n")), 1460L * 86400);

    // Second and last connection. The doubled backslashes leave \r\n for the shell's printf to
    // turn into line ends. -quiet drops the session report, so the output is the bare answer, and
    // it also keeps s_client reading after its input has ended.
    std::string answer = Sh("printf 'GET /admindaemonV10/ping HTTP/1.0\\r\\n\\r\\n' | " + connect + " -quiet 2>/dev/null");
    EXPECT_EQ(answer, "HTTP/1.1 200 daemon-response-msg\r\n\r\n");
    EXPECT_EQ(daemon.Finish(), 0) << daemon.output();
}

TEST_F(DaemonCaller, WrongOldPasswordChangesNothing) {
    MakeCa();
    // The initial password is kept, so "pelku" is the right old password further down.
    ASSERT_EQ(CreateDb("pelku").exit_status, 0);
    std::string db = dir_.File("amd.kdb");
    std::string before = rez_test::ReadWholeFile(db);
    auto wrong = rez_test::RunChild(InTree(Replay("c2-setpass", {"--dir", dir_.path() + "/", "--old", "nope", "--new", "N3w"})), Patient());
    // Opening and changing must each refuse the wrong password with status 5. The file is then
    // compared byte for byte, which would also show a rewrite that kept the old password.
    EXPECT_NE(wrong.out.find("OpenKeyDb 5\nChangeKeyDbPwd 5\n"), std::string::npos) << wrong.out;
    EXPECT_EQ(rez_test::ReadWholeFile(db), before);
    auto right = rez_test::RunChild(InTree(Replay("c2-setpass", {"--dir", dir_.path() + "/", "--old", "pelku", "--new", "N3w"})), Patient());
    EXPECT_NE(right.out.find("OpenKeyDb 0\nChangeKeyDbPwd 0\n"), std::string::npos) << right.out;
    MustRun({"openssl", "pkcs12", "-in", db, "-noout", "-passin", "pass:N3w"});
}

TEST(DaemonLoading, FailureReasons) {
    rez_test::TempDir dir;
    std::string only_ssl = dir.File("only-ssl/");
    std::string broken = dir.File("broken/");
    for (const std::string& folder : {only_ssl, broken}) {
        MustRun({"mkdir", folder});
        // Both folders get a good SSL library, so the key-management library, absent in one and
        // unreadable in the other, is all that can decide the result.
        MustRun({"cp", TROKIT_LIBRARY_DIR "/libtro5ssl.so", folder});
    }
    rez_test::WriteWholeFile(broken + "libtro5km.so", "not a shared object\n");
    // A missing library gives reason 2 with no text, whether or not its folder exists. One that is
    // there but can't be loaded gives reason 3 with the path and the loader's message.
    const struct {
        std::string directory;
        std::string want;
    } cases[] = {
        {"/opt/x", "load 0 reason 2 \n"},
        {only_ssl, "load 0 reason 2 \n"},
        {broken, "load 0 reason 3 Failed to load the dll " + broken + "libtro5km.so: "},
        {TROKIT_LIBRARY_DIR "/", "load 1 reason 1 \nenvironment 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        auto run = rez_test::RunChild(Replay("c2-setpass", {"--libdir", c.directory, "--dir", dir.path() + "/"}), Patient());
        // Only the beginning is compared, because the rest of the loader's message isn't fixed
        // here. Output shorter than the wanted text fails as well.
        EXPECT_EQ(run.out.compare(0, c.want.size(), c.want), 0) << run.out;
    }
}

// ------------------------------------------------------------ web library

class WebLibraryCaller : public ::testing::Test {
protected:
    // Builds the certificates once for all web tests: a CA with a server and a client certificate,
    // a second CA with a client of its own, and a self-signed server.
    static void SetUpTestSuite() {
        dir_ = new rez_test::TempDir;
        Pki pki(dir_->path());
        pki.MakeCa("ca", "/CN=Web Test CA/O=Web/C=US");
        pki.MakeCert("server", {"/CN=localhost/O=Web/C=US", "ca"});
        pki.MakeCert("joe", {"/CN=joe smith/O=Other/C=US", "ca", 2048, 30, "email:joe@example.com"});
        pki.MakeCa("other", "/CN=Other CA/C=US");
        // Has the same subject as joe but another issuer, so when it is refused the name can't be
        // the reason.
        pki.MakeCert("mallory", {"/CN=joe smith/O=Other/C=US", "other"});
        pki.MakeCert("selfsigned", {"/CN=localhost/O=Self/C=US"});
        pki.MakeKeyring("server.kdb", "server", {"ca"}, "webpw");
        rez_test::WriteWholeFile(pki.Path("password"), "webpw\n");
        // The helper gets only --keyring and --stash, so the stash must hold the password the
        // keyring was made with; both are "webpw".
        MustRun({TROKDB, "stash", pki.Path("server.sth")}, pki.Path("password"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Path(const std::string& file) { return dir_->path() + "/" + file; }
    static std::vector<std::string> Keyring() {
        return {"--keyring", Path("server.kdb"), "--stash", Path("server.sth")};
    }
    static std::vector<std::string> With(std::vector<std::string> options, const std::vector<std::string>& more) {
        options.insert(options.end(), more.begin(), more.end());
        return options;
    }
    // Returns one field without its label. "subject=C=US,O=Web,CN=localhost\n" loses its newline
    // and then everything up to the first equals sign, which leaves "C=US,O=Web,CN=localhost". The
    // options should ask for a single field, as only the first label is cut.
    static std::string X509(const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> argv = {"openssl", "x509", "-in", Path(name + ".pem"), "-noout", "-nameopt", "RFC2253"};
        argv.insert(argv.end(), options.begin(), options.end());
        std::string line = MustRun(argv);
        line.pop_back();
        return line.substr(line.find('=') + 1);
    }
    // -w0 keeps the text on one line, as the helper prints it.
    static std::string Base64(const std::string& name) {
        return Sh("openssl x509 -in " + Quoted(Path(name + ".pem")) + " -outform DER | base64 -w0");
    }

    static rez_test::TempDir* dir_;
};

rez_test::TempDir* WebLibraryCaller::dir_ = nullptr;

TEST_F(WebLibraryCaller, LocalInfoAndClientCertificates) {
    Background server(Replay("c3-server", With(Keyring(), {"--kind", "509", "--connections", "3"})), {kLibraryPath});
    int port = server.Port();
    ASSERT_NE(port, 0) << server.output();
    const std::string& out = server.output();
    // These checks don't wait for output; they count on the local lines being there once Port has
    // returned.
    EXPECT_NE(out.find("init 0 "), std::string::npos);
    EXPECT_NE(out.find("local-2 " + X509("server", {"-serial"}) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("local-9 " + X509("server", {"-subject"}) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("local-19 " + X509("server", {"-issuer"}) + "\n"), std::string::npos) << out;
    // The helper gives the end date in seconds since the epoch, so openssl's text is converted
    // before comparing.
    EXPECT_NE(out.find("local-24 " + std::to_string(Seconds(X509("server", {"-enddate"}))) + "\n"), std::string::npos);
    EXPECT_NE(out.find("local-25 " + X509("server", {"-fingerprint", "-sha256"}) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("local-1 " + Base64("server") + "\n"), std::string::npos);

    std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -CAfile " + Quoted(Path("ca.pem"));
    Sh(connect + " -cert " + Quoted(Path("joe.pem")) + " -key " + Quoted(Path("joe.key")) + " </dev/null >/dev/null 2>&1");
    EXPECT_EQ(server.WaitForLine("partner-dn "), "partner-dn " + X509("joe", {"-subject"}));
    EXPECT_EQ(server.WaitForLine("partner-base64 "), "partner-base64 " + Base64("joe"));

    Sh(connect + " </dev/null >/dev/null 2>&1");
    // The blank after "partner" matters: without it a "partner-dn" or "partner-base64" line would
    // match too.
    EXPECT_EQ(server.WaitForLine("partner "), "partner 98 0") << "no client certificate: the caller decides";

    Sh(connect + " -cert " + Quoted(Path("mallory.pem")) + " -key " + Quoted(Path("mallory.key")) +
       " </dev/null >/dev/null 2>&1");
    // The client's CA isn't in the keyring, so the handshake itself fails, unlike the case with no
    // certificate, where it completes.
    EXPECT_EQ(server.WaitForLine("handshake 443"), "handshake 443 The partner certificate is not trusted")
        << server.output();
    EXPECT_EQ(server.Finish(), 0);
}

TEST_F(WebLibraryCaller, CipherSpecsProtocolsAndResumption) {
    Background server(Replay("c3-server", With(Keyring(), {"--v3", "2F35", "--connections", "5"})), {kLibraryPath});
    int port = server.Port();
    ASSERT_NE(port, 0) << server.output();
    std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string(port);
    std::string session = Path("c3-session.pem");

    // First of five connections. As in the socket library test, tickets are off so that resumption
    // has to use the server's cache.
    std::string first = Sh(connect + " -tls1_2 -cipher AES128-SHA -no_ticket -sess_out " + Quoted(session) + " </dev/null 2>&1");
    EXPECT_NE(first.find("Protocol  : TLSv1.2\n    Cipher    : AES128-SHA\n"), std::string::npos) << first;
    EXPECT_EQ(server.WaitForLine("session "), "session 513");  // printed after the server's handshake ended
    std::string again = Sh(connect + " -tls1_2 -cipher AES128-SHA -no_ticket -sess_in " + Quoted(session) + " </dev/null 2>&1");
    EXPECT_NE(again.find("\nReused, "), std::string::npos) << again;
    // The id as the client saw it. The server must report the same one in the same upper-case hex.
    std::string id = Field(again, "Session-ID: ([0-9A-F]+)");
    EXPECT_EQ(server.WaitForLine("id "), "id " + id);
    // 513 marks a full handshake and 514 a resumed one. The same prefix was waited for above, so
    // each wait has to go on from the line found last.
    EXPECT_EQ(server.WaitForLine("session "), "session 514");

    // The --v3 list doesn't admit this suite, though the client's list offers nothing else, so the
    // handshake has to fail.
    std::string refused = Sh(connect + " -tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384 </dev/null 2>&1");
    EXPECT_EQ(refused.find("Cipher is ECDHE"), std::string::npos) << refused;
    EXPECT_EQ(server.WaitForLine("handshake 445"), "handshake 445 Handshake or protocol failure");

    // The --v3 list doesn't get in the way of TLS 1.3, which has cipher suites of its own.
    std::string modern = Sh(connect + " -tls1_3 </dev/null 2>&1");
    EXPECT_NE(modern.find("New, TLSv1.3"), std::string::npos) << modern;
    EXPECT_EQ(server.WaitForLine("protocol "), "protocol TLSv1.3");

    // Security level 0 lets the client offer TLS 1.1 at all; the refusal then comes from the
    // server.
    std::string legacy = Sh(connect + " -tls1_1 -cipher DEFAULT@SECLEVEL=0 </dev/null 2>&1");
    EXPECT_EQ(legacy.find("New, TLSv1.1"), std::string::npos) << legacy;
    EXPECT_EQ(server.WaitForLine("handshake 445"), "handshake 445 Handshake or protocol failure");
    EXPECT_EQ(server.Finish(), 0);

}

TEST_F(WebLibraryCaller, ClientRoleChecksTheOriginAndResumes) {
    const struct {
        const char* name;
        std::string cert;
        const char* peer_host;
        int connections;
        std::vector<std::string> want;
        // Rows that leave this out get "on"; only the last row turns the check off.
        const char* partner_check = "on";
    } cases[] = {
        {"trusted origin, resumed the second time", "server", "localhost", 2,
         {"handshake 0 Success", "session 513", "handshake 0 Success", "session 514"}},
        {"another host name", "server", "other.example", 1, {"handshake 444 "}},
        {"self-signed origin", "selfsigned", "localhost", 1, {"handshake 443 "}},
        // Unchecked on request: neither the chain nor the name is held against it, nor resumed.
        {"self-signed origin, unchecked", "selfsigned", "other.example", 2,
         {"handshake 0 Success", "session 513", "handshake 0 Success", "session 513"}, "off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Port 0 lets the system choose a free port, which Port reads back. -naccept ends the
        // server after as many connections as the client makes with --repeat.
        Background origin({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", Path(c.cert + ".pem"), "-key",
                           Path(c.cert + ".key"), "-www", "-naccept", std::to_string(c.connections)});
        int port = origin.Port();
        ASSERT_NE(port, 0) << origin.output();
        auto client = rez_test::RunChild(
            Replay("c3-client", With(Keyring(), {"--port", std::to_string(port), "--peer-host", c.peer_host, "--repeat",
                                                 std::to_string(c.connections), "--partner-check", c.partner_check})),
            Patient({kLibraryPath}));
        // Each wanted line is searched from where the one before was found, which checks their
        // order. Neighbouring entries must differ, because the search starts at the last match
        // itself and would find an equal line again. After a miss the position is npos, and the
        // remaining lines fail too.
        std::size_t at = 0;
        for (const auto& line : c.want) {
            at = client.out.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << client.out;
        }
        // The server's exit status is ignored; the client's lines decide the test.
        origin.Finish(5000);
    }
}

}  // namespace
