// The release daemon over TLS: the toolkit found in /usr/lib, the key database
// and its stash made and changed by the control runs, the server certificate
// checked with OpenSSL's own tools.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "process/whole_file.h"
#include "tls_fixture.h"

namespace drunamd_test {
namespace {

unsigned ModeOf(const std::string& path) {
    struct stat status{};
    // The mask keeps the permission bits and drops the file type. A failed stat gives 0xFFFF,
    // which is above the largest masked value, 07777, so a missing file can never pass for one
    // with mode 0600.
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0xFFFF;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string FileText(const std::string& path) {
    // A missing file gives a marker text instead of a read attempt, so a before-and-after
    // comparison notices a file that has disappeared.
    return Exists(path) ? rez_test::ReadWholeFile(path) : std::string("<missing>");
}

std::string Field(const std::string& text, const std::string& pattern) {
    std::smatch match;
    // Returns the first capture group, so the pattern must contain one. No match gives an empty
    // string, which atoi and atol turn into 0.
    return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

long Seconds(const std::string& openssl_date) {
    // Leaves the parsing of the date to the date tool and gets seconds since the epoch. Arguments
    // are passed as a list, so the spaces in the date need no quoting.
    return std::atol(rez_test::RunChild({"date", "-d", openssl_date, "+%s"}).out.c_str());
}

std::string Pkcs12(const std::string& database, const std::string& password, const std::string& what) {
    // A password that does not open the file leaves standard output empty, which callers compare
    // with "". The -passout value keeps openssl from asking for one.
    return rez_test::RunChild({"openssl", "pkcs12", "-in", database, what, "-passin", "pass:" + password,
                               "-passout", "pass:x"})
        .out;
}

// For use in shell command lines; the text must not contain a single quote itself.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

class DaemonOverTls : public TlsDaemonTest {
protected:
    std::string SClient(const std::string& extra) {
        // Reading from /dev/null ends the session right after the handshake instead of waiting for
        // input. The error stream is merged in because failures are reported there. The extra text
        // is not quoted, so it may hold several options.
        return Shell("openssl s_client -connect 127.0.1.1:56033 -CAfile " + Quoted(CaFile()) + " " + extra +
                     " </dev/null 2>&1")
            .out;
    }
};

TEST_F(DaemonOverTls, CreatedDatabaseServesVerifiedClientsOverTlsOnly) {
    const std::string created = CreateDatabase("S3cret");
    EXPECT_TRUE(Contains(created, "Attempting to construct a new SSL key database for the administration daemon.\n"));
    EXPECT_TRUE(Contains(created, "The key database has been created successfully.\n")) << created;
    EXPECT_EQ(ModeOf(Misc("amd.kdb")), 0600u);
    EXPECT_EQ(ModeOf(Misc("amd.pf")), 0600u);
    // These are working names; none of them may remain once the database and its stash are in
    // place.
    for (const char* left : {"new-amd.kdb", "new-amd.pf", "amd.pf.tmp"}) EXPECT_FALSE(Exists(Misc(left))) << left;

    const std::string stash = rez_test::ReadWholeFile(Misc("amd.pf"));
    EXPECT_EQ(stash.size() % 2, 0u);
    // The password has 6 characters, so at two bytes each the stash needs at least 12.
    EXPECT_GE(stash.size(), 12u);
    EXPECT_FALSE(Contains(stash, "S3cret"));
    // Looks for the password as little-endian 16-bit characters. An octal escape takes at most
    // three digits, so \0003 is a zero byte followed by the character 3. The explicit length of 11
    // covers six letters and the five zero bytes between them.
    EXPECT_FALSE(Contains(stash, std::string("S\0003\000c\000r\000e\000t", 11)));

    const std::string entries = Pkcs12(Misc("amd.kdb"), "S3cret", "-nokeys");
    EXPECT_TRUE(Contains(entries, "friendlyName: EZQK")) << entries;
    EXPECT_TRUE(Contains(entries, "friendlyName: KOV Quendil Server Administration")) << entries;
    EXPECT_FALSE(Contains(entries, "KOVEZQ"));
    EXPECT_EQ(Pkcs12(Misc("amd.kdb"), "pelku", "-nokeys"), "") << "only the configured password opens it";

    StartDaemon();
    const std::string log = install_->NewestLog();
    EXPECT_TRUE(Contains(log, "The SSL subsytem is on-line and functional.\n")) << log;
    EXPECT_TRUE(Contains(log, "The key database is functional.\n")) << log;

    // With -verify_return_error a failed check ends the handshake, so a good return code means the
    // chain leads to the CA file.
    const std::string verified = SClient("-verify_return_error");
    ASSERT_TRUE(Contains(verified, "Verify return code: 0 (ok)")) << verified;
    // The pattern [^] also matches line ends, which a dot does not, and the lazy repeat stops at
    // the first END line, so exactly one certificate is saved for the x509 tool.
    rez_test::WriteWholeFile("/tmp/served.pem",
                             Field(verified, "(-----BEGIN CERTIFICATE-----[^]*?-----END CERTIFICATE-----)"));
    const std::string certificate = rez_test::RunChild({"openssl", "x509", "-in", "/tmp/served.pem", "-noout",
                                                        "-subject", "-issuer", "-serial", "-dates", "-text",
                                                        "-nameopt", "RFC2253"})
                                        .out;
    // RFC2253 output lists the name parts in reverse order, so CN comes first and C last.
    EXPECT_TRUE(Contains(certificate, "subject=CN=KOV Quendil Server Admin Daemon,OU=KOV,C=US\n")) << certificate;
    const std::string ca_subject =
        rez_test::RunChild({"openssl", "x509", "-in", CaFile(), "-noout", "-subject", "-nameopt", "RFC2253"}).out;
    // The prefix is cut from the CA's subject line but its line end stays, so the issuer must
    // match to the end of the line.
    EXPECT_TRUE(Contains(certificate, "issuer=" + ca_subject.substr(std::string("subject=").size())));
    // The fixed 8 digits and 16 further hex digits make a serial of 24 digits, or 12 bytes.
    EXPECT_TRUE(std::regex_search(certificate, std::regex("serial=DAED0010[0-9A-F]{16}\n"))) << certificate;
    // Compares the length of validity rather than the dates, which change with each run: 1460 days
    // of 86400 s are 126144000 s.
    EXPECT_EQ(Seconds(Field(certificate, "notAfter=(.*)\n")) - Seconds(Field(certificate, "notBefore=(.*)\n")),
              1460L * 86400);
    const int bits = std::atoi(Field(certificate, "Public-Key: \\((\\d+) bit\\)").c_str());
    EXPECT_GE(bits, 2048) << certificate;

    // Security level 0 lets the client offer TLS 1.1, which newer OpenSSL clients refuse by
    // themselves at higher levels. The missing certificate then reflects the daemon's refusal.
    const std::string old_protocol = SClient("-tls1_1 -cipher DEFAULT@SECLEVEL=0");
    EXPECT_FALSE(Contains(old_protocol, "BEGIN CERTIFICATE")) << old_protocol;

    const Answer ping = Call(tls_, "GET", "ping");
    EXPECT_TRUE(ping.handshake_done);
    EXPECT_EQ(ping.status_line, "HTTP/1.1 200 daemon-response-msg\r\n\r\n") << ping.raw;
    const std::u16string token = Login(tls_, "alice", "alice-pw");
    EXPECT_EQ(token.size(), 40u);

    // Works on a copy, so tls_ keeps its CA file. An endpoint without one is used for an exchange
    // without TLS.
    Endpoint plain = tls_;
    plain.ca_file.clear();
    EXPECT_FALSE(Exchange(plain, "GET /admindaemonV10/ping HTTP/1.0\r\n\r\n").received) << "no answer in the clear";
}

TEST_F(DaemonOverTls, SetPassChangesNothingForAWrongOldPasswordAndRestartsOnTheNewOne) {
    const DaemonInstall::Run created = install_->Execute({"-createdb", "S3cret"});
    ASSERT_EQ(created.exit_status, 0);
    ASSERT_TRUE(Contains(install_->NewestLog(), "The key database has been created successfully.\n"));
    const std::string database = FileText(Misc("amd.kdb"));
    const std::string stash = FileText(Misc("amd.pf"));

    // The exit status is 0 although the change is refused, so the outcome has to be read from the
    // log.
    ASSERT_EQ(install_->Execute({"-setpass", "wrong", "N3w"}).exit_status, 0);
    const std::string refused = install_->NewestLog();
    EXPECT_TRUE(Contains(refused, "The supplied old password is incorrect.  The password has not been changed.\n"))
        << refused;
    // Both files are compared byte for byte, so a rewrite with other content under the same
    // password would fail too.
    EXPECT_EQ(FileText(Misc("amd.kdb")), database);
    EXPECT_EQ(FileText(Misc("amd.pf")), stash);

    // A dash makes the run take that password from standard input: the first line is the old one,
    // the second the new one.
    ASSERT_EQ(install_->Execute({"-setpass", "-", "-"}, {}, "S3cret\nN3w\n").exit_status, 0);
    const std::string changed = install_->NewestLog();
    EXPECT_TRUE(Contains(changed, "The key database password has been changed successfully.\n")) << changed;
    EXPECT_NE(FileText(Misc("amd.pf")), stash);
    EXPECT_FALSE(Exists(Misc("amd.pf.tmp")));
    EXPECT_EQ(ModeOf(Misc("amd.pf")), 0600u);
    EXPECT_TRUE(Contains(Pkcs12(Misc("amd.kdb"), "N3w", "-nokeys"), "friendlyName: EZQK"));
    EXPECT_EQ(Pkcs12(Misc("amd.kdb"), "S3cret", "-nokeys"), "");

    // The start needs a stash that fits the changed database, so a served ping shows that the two
    // were changed together.
    StartDaemon();
    EXPECT_EQ(Call(tls_, "GET", "ping").status, 200);
}

TEST_F(DaemonOverTls, MissingStashStopsTheStartAndKeepsTheDatabase) {
    CreateDatabase("S3cret");
    ASSERT_EQ(::unlink(Misc("amd.pf").c_str()), 0);
    // Start gives a positive process id on success and a negative value when the daemon did not
    // come up.
    EXPECT_LT(install_->Start(), 0);
    const std::string log = install_->NewestLog();
    EXPECT_TRUE(Contains(log, "The SSL key database is incomplete.  You should recreate it with the -createdb switch.\n"))
        << log;
    EXPECT_TRUE(Contains(log, "The daemon failed to start.\n"));
    EXPECT_TRUE(Exists(Misc("amd.kdb")));
    // The ss options list listening TCP sockets with numeric ports and no header, so the search
    // sees the port number itself.
    EXPECT_FALSE(Contains(rez_test::RunChild({"ss", "-Hltn"}).out, ":56033"));
}

TEST_F(DaemonOverTls, CreateDbWithoutTheInstallationCaWritesNothing) {
    for (const char* file : {"ca-key.b64", "ca-cert.b64"}) {
        SCOPED_TRACE(file);
        // The file is moved aside rather than deleted, and renamed back at the end of the pass, so
        // each pass lacks exactly one of the two CA files.
        const std::string kept = Misc(std::string(file) + ".kept");
        ASSERT_EQ(::rename(Misc(file).c_str(), kept.c_str()), 0);
        const std::string log = CreateDatabase("S3cret");
        EXPECT_TRUE(Contains(log, "Unable to create the new key database in " + install_->misc_directory() + "/.\n"))
            << log;
        EXPECT_TRUE(Contains(log, Misc(file))) << log;
        for (const char* made : {"amd.kdb", "amd.pf", "new-amd.kdb", "new-amd.pf"}) EXPECT_FALSE(Exists(Misc(made)));
        ASSERT_EQ(::rename(kept.c_str(), Misc(file).c_str()), 0);
    }
}

TEST_F(DaemonOverTls, ToolkitLoadFailuresStopTheStartWithTheirTexts) {
    const std::string library = "/usr/lib/libtro5km.so";
    const std::string real = "/tmp/.toolkit/tree/usr/lib/libtro5km.so";
    // Made while the library still works, so that a missing database cannot be the reason for the
    // failed starts below.
    CreateDatabase("S3cret");
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        // A plain function pointer: the lambdas in the table capture nothing and receive the
        // library path as their argument.
        void (*arrange)(const std::string& library);
        std::string text;
    } cases[] = {
        {"no key library", [](const std::string& path) { fs::remove(path); },
         "The daemon failed to find a valid KOV Trokit implementation on this machine.\n"},
        {"not a library", [](const std::string& path) { rez_test::WriteWholeFile(path, "not a shared object\n"); },
         "Failed to load the dll /usr/lib/libtro5km.so: "},
        {"an entry point missing",
         [](const std::string& path) { fs::copy_file(DRUNAMD_STUB_KEY_LIBRARY, path, fs::copy_options::overwrite_existing); },
         "One or more of necessary KOV Trokit functions could not be found.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(library);
        EXPECT_LT(install_->Start(), 0);
        const std::string log = install_->NewestLog();
        EXPECT_TRUE(Contains(log, c.text)) << log;
        EXPECT_TRUE(Contains(log, "Because the SSL subsystem could not be started, the process will now exit.\n"));
        // Puts the working library back before the next case. It copes with both a removed and a
        // replaced file, because the copy creates the target or overwrites it.
        fs::copy_file(real, library, fs::copy_options::overwrite_existing);
    }
    // A normal start after the three failures shows that the arranged library was their cause and
    // that nothing they left behind blocks the daemon.
    StartDaemon();
    EXPECT_EQ(Call(tls_, "GET", "ping").status, 200);
}

}  // namespace
}  // namespace drunamd_test
