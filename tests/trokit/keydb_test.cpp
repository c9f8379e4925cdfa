// The key-management library against the openssl tool: what it writes is a
// PKCS#12 file that `openssl pkcs12` reads without -legacy, and what openssl
// writes it reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>

#include "pki.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "trokit.h"

namespace {

using rez_test::ReadWholeFile;
using rez_test::WriteWholeFile;
using trokit_test::MustRun;

// Calls the key-management library in this process on test.kdb in a temporary directory of each
// test, and lets openssl judge the resulting file. A test creates a database, edits it through the
// handle and closes it before openssl looks, because edits stay in memory until the close. Other
// tests go the opposite way and open files made by openssl or filled with junk. Failed calls are
// checked by their status and, where files are at stake, by reading them again.
class KeyDatabase : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TROKM_Init(), 0); }

    std::string Db() const { return dir_.File("test.kdb"); }

    // Writes the file at once and returns an open handle that the test has to close. The check is
    // an EXPECT because gtest's ASSERT can't be used in a function that returns a value; on
    // failure the returned handle would normally still be 0.
    TROKM_DB Create(const std::string& password = "S3cret") {
        TROKM_DB db = 0;
        EXPECT_EQ(TROKM_CreateNewKeyDb(Db().c_str(), password.c_str(), 0, &db), 0);
        return db;
    }

    // The fields not set here stay null. The item only points at the strings passed in, so they
    // must live as long as it is used; the casts are there because the struct's fields aren't
    // const.
    static TROKM_DN_ITEM Subject(const char* common_name, const char* country = "US") {
        TROKM_DN_ITEM item{};
        item.commonName = const_cast<char*>(common_name);
        item.organization = const_cast<char*>("KOV Network");
        item.organizationalUnit = const_cast<char*>("KOV");
        item.country = const_cast<char*>(country);
        return item;
    }

    // The personal certificates of the file as PEM, through openssl.
    std::string ClientCertFile(const std::string& password) {
        // -clcerts leaves out CA certificates, so the file holds the certificate that belongs to
        // the stored key. Each call overwrites client.pem.
        std::string pem = MustRun({"openssl", "pkcs12", "-in", Db(), "-passin", "pass:" + password, "-nokeys", "-clcerts"});
        std::string path = dir_.File("client.pem");
        WriteWholeFile(path, pem);
        return path;
    }

    // Returns openssl's output as it is, labels and last newline included, so expected texts have
    // to end in a newline.
    std::string X509(const std::string& pem, const std::vector<std::string>& options) {
        std::vector<std::string> argv = {"openssl", "x509", "-in", pem, "-noout"};
        argv.insert(argv.end(), options.begin(), options.end());
        return MustRun(argv);
    }

    rez_test::TempDir dir_;
};

TEST_F(KeyDatabase, OpensslReadsLabelsKindsAndOneKeyWithoutLegacy) {
    TROKM_DB db = Create();
    TROKM_DN_ITEM subject = Subject("OMBU Self-Signed Certificate");
    ASSERT_EQ(TROKM_CreateSelfSignedCert(db, "KOV SSL", 0, 2, 1024, &subject, 3650, 0, 1), 0);
    // The certificate reaches the disk here; openssl would find an empty database before this
    // call.
    ASSERT_EQ(TROKM_CloseKeyDb(db), 0);

    struct stat info {};
    ASSERT_EQ(stat(Db().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::string listing = MustRun({"openssl", "pkcs12", "-in", Db(), "-info", "-nokeys", "-passin", "pass:S3cret"});
    EXPECT_NE(listing.find("friendlyName: KOV SSL"), std::string::npos) << listing;
    EXPECT_NE(listing.find("personal,default"), std::string::npos) << listing;
    // Goes through the shell because openssl writes the -info details to standard error, and 2>&1
    // brings them into the returned text.
    std::string info_err = trokit_test::MustRun({"sh", "-c", "openssl pkcs12 -in " + Db() +
                                                                 " -info -noout -passin pass:S3cret 2>&1"});
    EXPECT_NE(info_err.find("MAC: sha256"), std::string::npos) << info_err;
    EXPECT_NE(info_err.find("PBKDF2, AES-256-CBC"), std::string::npos) << info_err;
    EXPECT_NE(info_err.find("Iteration 100000"), std::string::npos) << info_err;

    std::string keys = MustRun({"openssl", "pkcs12", "-in", Db(), "-nocerts", "-nodes", "-passin", "pass:S3cret"});
    EXPECT_EQ(std::count(keys.begin(), keys.end(), '\n') > 0, true);
    EXPECT_EQ(std::regex_search(keys, std::regex("BEGIN PRIVATE KEY")), true);

    std::string pem = ClientCertFile("S3cret");
    EXPECT_EQ(X509(pem, {"-subject", "-issuer", "-nameopt", "RFC2253"}),
              "subject=CN=OMBU Self-Signed Certificate,OU=KOV,O=KOV Network,C=US\n"
              "issuer=CN=OMBU Self-Signed Certificate,OU=KOV,O=KOV Network,C=US\n");
    std::string text = X509(pem, {"-text"});
    // The call asked for 1024 bits, but the default policy raises that to 2048.
    EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
    EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos);
    EXPECT_NE(text.find("CA:FALSE"), std::string::npos);
    EXPECT_NE(text.find("TLS Web Server Authentication"), std::string::npos);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_NE(text.find(std::string("DNS:") + host), std::string::npos) << text;

    // 3650 days from start to end.
    std::string dates = X509(pem, {"-startdate", "-enddate"});
    std::smatch match;
    // An ASSERT, since the groups are used right below and would be empty without a match.
    ASSERT_TRUE(std::regex_search(dates, match, std::regex("notBefore=(.*)\nnotAfter=(.*)\n")));
    long start = std::stol(MustRun({"date", "-d", match[1].str(), "+%s"}));
    long end = std::stol(MustRun({"date", "-d", match[2].str(), "+%s"}));
    EXPECT_EQ(end - start, 3650L * 86400);
}

TEST_F(KeyDatabase, CreateNeverReplacesOrFollowsWhatIsThere) {
    std::string target = dir_.File("target");
    WriteWholeFile(target, "precious");
    const struct {
        const char* name;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"regular file", [](const std::string& path) { WriteWholeFile(path, "old"); }},
        {"symbolic link to a file", [&](const std::string& path) { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); }},
        {"dangling symbolic link",
         [&](const std::string& path) { ASSERT_EQ(symlink((target + ".none").c_str(), path.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the row before left. On a link, unlink removes the link and not its target,
        // so "precious" is still there for the next row.
        unlink(Db().c_str());
        c.plant(Db());
        TROKM_DB db = 0;
        EXPECT_EQ(TROKM_CreateNewKeyDb(Db().c_str(), "pw", 0, &db), TROKM_ERR_DB_EXISTS);
        EXPECT_EQ(ReadWholeFile(target), "precious");
        // Matters for the dangling link: a create that followed it would have made the file the
        // link names.
        EXPECT_EQ(access((target + ".none").c_str(), F_OK), -1);
    }
    unlink(Db().c_str());
    TROKM_DB db = Create();
    TROKM_DB again = 0;
    // The database is still open through db here, and its path is refused like that of a
    // stranger's file.
    EXPECT_EQ(TROKM_CreateNewKeyDb(Db().c_str(), "S3cret", 0, &again), TROKM_ERR_DB_EXISTS);
    EXPECT_EQ(TROKM_CloseKeyDb(db), 0);
    EXPECT_EQ(TROKM_RemoveKeyDb(Db().c_str()), 0);
    EXPECT_EQ(access(Db().c_str(), F_OK), -1);
    EXPECT_EQ(TROKM_RemoveKeyDb(Db().c_str()), TROKM_ERR_NOT_FOUND);
}

TEST_F(KeyDatabase, OpenReportsEachKindOfFailure) {
    TROKM_DB db = Create();
    ASSERT_EQ(TROKM_CloseKeyDb(db), 0);
    WriteWholeFile(dir_.File("garbage.kdb"), std::string(3000, 'x'));
    // The table keeps the failures apart: a real database with a wrong or empty password, a path
    // with nothing there, and something there that isn't a database, which includes a directory.
    const struct {
        const char* name;
        std::string path;
        const char* password;
        int want;
    } cases[] = {
        {"right password", Db(), "S3cret", TROKM_OK},
        {"wrong password", Db(), "pelku", TROKM_ERR_PASSWORD},
        {"empty password", Db(), "", TROKM_ERR_PASSWORD},
        {"missing file", dir_.File("none.kdb"), "S3cret", TROKM_ERR_NOT_FOUND},
        {"not a key database", dir_.File("garbage.kdb"), "S3cret", TROKM_ERR_NOT_KEY_DB},
        {"a directory", dir_.path(), "S3cret", TROKM_ERR_NOT_KEY_DB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TROKM_DB opened = 0;
        EXPECT_EQ(TROKM_OpenKeyDb(c.path.c_str(), c.password, &opened), c.want);
        if (c.want == TROKM_OK) {
            EXPECT_EQ(TROKM_CloseKeyDb(opened), 0);
        }
    }
    // Every handle opened in the loop has been closed as well, so db names nothing even if its
    // number was given out again in between.
    EXPECT_EQ(TROKM_CloseKeyDb(db), TROKM_ERR_BAD_ARGUMENT) << "closed twice";
    EXPECT_EQ(TROKM_CloseKeyDb(12345), TROKM_ERR_BAD_ARGUMENT) << "made up";
}

TEST_F(KeyDatabase, PasswordChangeIsAllOrNothing) {
    TROKM_DB db = Create("pelku");
    TROKM_DN_ITEM subject = Subject("change");
    ASSERT_EQ(TROKM_CreateSelfSignedCert(db, "key", 0, 2, 2048, &subject, 30, 0, 1), 0);
    ASSERT_EQ(TROKM_CloseKeyDb(db), 0);
    // Taken after a key was stored, so that the comparison covers a database with content.
    std::string before = ReadWholeFile(Db());

    EXPECT_EQ(TROKM_ChangeKeyDbPwd(Db().c_str(), "wrong", "N3w", 0), TROKM_ERR_PASSWORD);
    EXPECT_EQ(ReadWholeFile(Db()), before);

    ASSERT_EQ(TROKM_ChangeKeyDbPwd(Db().c_str(), "pelku", "N3w", 0), 0);
    TROKM_DB opened = 0;
    EXPECT_EQ(TROKM_OpenKeyDb(Db().c_str(), "pelku", &opened), TROKM_ERR_PASSWORD);
    // The refused open above gave no handle to close, so the variable can be used again.
    ASSERT_EQ(TROKM_OpenKeyDb(Db().c_str(), "N3w", &opened), 0);
    TROKM_KEY_ITEM* item = nullptr;
    ASSERT_EQ(TROKM_GetDefaultKeyItem(opened, &item), 0);
    // The key came through the change of password under its label and is still the default.
    EXPECT_STREQ(item->label, "key");
    TROKM_Free(item);
    EXPECT_EQ(TROKM_CloseKeyDb(opened), 0);

    struct stat info {};
    ASSERT_EQ(stat(Db().c_str(), &info), 0);
    // The mode is checked again because the change rewrote the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    MustRun({"openssl", "pkcs12", "-in", Db(), "-noout", "-passin", "pass:N3w"});
    EXPECT_THROW(MustRun({"openssl", "pkcs12", "-in", Db(), "-noout", "-passin", "pass:pelku"}), std::runtime_error);
}

TEST_F(KeyDatabase, KeySizesFollowThePolicy) {
    // Asking for less than the minimum isn't always an error. Without a setting, 1024 is raised to
    // 2048, while 512 and 1023 are refused. A minimum of "1024" lets 1024 stand but doesn't admit
    // 512, and a minimum of "512" is too low to count, so 1024 gives 2048 again.
    const struct {
        int asked;
        const char* minimum;  // TROKIT_MIN_RSA_BITS
        int want_status;
        int want_bits;
    } cases[] = {
        {512, nullptr, TROKM_ERR_KEY_SIZE, 0},  {1023, nullptr, TROKM_ERR_KEY_SIZE, 0},
        {1024, nullptr, 0, 2048},               {2048, nullptr, 0, 2048},
        {8192, nullptr, TROKM_ERR_KEY_SIZE, 0}, {1024, "1024", 0, 1024},
        {512, "1024", TROKM_ERR_KEY_SIZE, 0},   {1024, "512", 0, 2048},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.asked) + " bits, minimum " + (c.minimum ? c.minimum : "unset"));
        if (c.minimum != nullptr) setenv("TROKIT_MIN_RSA_BITS", c.minimum, 1);
        // Create refuses a path that exists, so the file of the row before has to go first.
        unlink(Db().c_str());
        TROKM_DB db = Create("pw");
        TROKM_DN_ITEM subject = Subject("size");
        int status = TROKM_CreateSelfSignedCert(db, "key", 0, 2, c.asked, &subject, 30, 0, 1);
        // Cleared before any check, so that the setting can't leak into the next row or another
        // test.
        unsetenv("TROKIT_MIN_RSA_BITS");
        EXPECT_EQ(status, c.want_status);
        // Closing must work after a refused key too; the failure leaves the database usable.
        EXPECT_EQ(TROKM_CloseKeyDb(db), 0);
        // A refused size leaves no certificate to read.
        if (status != 0) continue;
        std::string text = X509(ClientCertFile("pw"), {"-text"});
        EXPECT_NE(text.find("Public-Key: (" + std::to_string(c.want_bits) + " bit)"), std::string::npos)
            << ++serial;
    }
    // The 8192 bits refused in the table lie above this limit. An argument of 2 gives 0.
    EXPECT_EQ(TROKM_GetMaxCryptoKeySize(1), 4096);
    EXPECT_EQ(TROKM_GetMaxCryptoKeySize(2), 0);
}

TEST_F(KeyDatabase, SubjectNamesAndCountries) {
    // Three-letter codes are turned into two letters whatever their case, so "deu" becomes DE. An
    // empty country leaves C out of the name. Unknown codes, a single letter, a digit or a full
    // country name are refused.
    const struct {
        const char* country;
        int want_status;
        const char* want_subject;
    } cases[] = {
        {"US", 0, "subject=CN=n,OU=KOV,O=KOV Network,C=US\n"},
        {"USA", 0, "subject=CN=n,OU=KOV,O=KOV Network,C=US\n"},
        {"deu", 0, "subject=CN=n,OU=KOV,O=KOV Network,C=DE\n"},
        {"", 0, "subject=CN=n,OU=KOV,O=KOV Network\n"},
        {"XYZ", TROKM_ERR_BAD_ARGUMENT, nullptr},
        {"U", TROKM_ERR_BAD_ARGUMENT, nullptr},
        {"U5", TROKM_ERR_BAD_ARGUMENT, nullptr},
        {"Germany", TROKM_ERR_BAD_ARGUMENT, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.country);
        unlink(Db().c_str());
        TROKM_DB db = Create("pw");
        TROKM_DN_ITEM subject = Subject("n", c.country);
        EXPECT_EQ(TROKM_CreateSelfSignedCert(db, "key", 0, 2, 2048, &subject, 30, 0, 1), c.want_status);
        EXPECT_EQ(TROKM_CloseKeyDb(db), 0);
        if (c.want_subject != nullptr) {
            EXPECT_EQ(X509(ClientCertFile("pw"), {"-subject", "-nameopt", "RFC2253"}), c.want_subject);
        }
    }

    // Every slot in its place, in the stored order.
    unlink(Db().c_str());
    TROKM_DB db = Create("pw");
    // Thirteen plain pointers stand in for the struct, so this fixes its layout as well: each
    // field must be a pointer and keep its place, from the common name in slot 0 to "SN9" in slot
    // 10. The last two slots must not show up in the name.
    const char* slots[13] = {"cn", "org", "unit", "town", "state", "12345", "CH", "a@b.example", "Main St 1",
                             "Dr", "SN9", "ignored", "ignored"};
    ASSERT_EQ(TROKM_CreateSelfSignedCert(db, "key", 0, 2, 2048, reinterpret_cast<const TROKM_DN_ITEM*>(slots), 30,
                                         0, 1),
              0);
    ASSERT_EQ(TROKM_CloseKeyDb(db), 0);
    // RFC2253 output runs backwards, so the certificate stores C first, then ST, L, street,
    // postalCode, O, OU, title, serialNumber, CN and the mail address last.
    EXPECT_EQ(X509(ClientCertFile("pw"), {"-subject", "-nameopt", "RFC2253"}),
              "subject=emailAddress=a@b.example,CN=cn,serialNumber=SN9,title=Dr,OU=unit,O=org,postalCode=12345,"
              "street=Main St 1,L=town,ST=state,C=CH\n");
}

TEST_F(KeyDatabase, InitDNItemClearsTheCallersBlockInPlace) {
    auto* item = static_cast<TROKM_DN_ITEM*>(TROKM_Malloc(sizeof(TROKM_DN_ITEM)));
    // Fills the block with junk, so that a slot the call failed to clear would show as a non-null
    // pointer.
    std::memset(item, 0xab, sizeof *item);
    TROKM_DN_ITEM* same = item;
    // The argument is a pointer to the caller's pointer. If that points at a block, the block is
    // cleared and the pointer stays; if it is null, as below, the call allocates a block, which
    // the caller gives back with TROKM_Free.
    ASSERT_EQ(TROKM_InitDNItem(&item), 0);
    EXPECT_EQ(item, same);
    for (char* slot : {item->commonName, item->country, item->reserved[1]}) EXPECT_EQ(slot, nullptr);
    TROKM_Free(item);

    TROKM_DN_ITEM* fresh = nullptr;
    ASSERT_EQ(TROKM_InitDNItem(&fresh), 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->commonName, nullptr);
    TROKM_Free(fresh);
    EXPECT_EQ(TROKM_InitDNItem(nullptr), TROKM_ERR_BAD_ARGUMENT);
}

TEST_F(KeyDatabase, IssuingFromAnInsertedCaAndTheStoredResult) {
    trokit_test::Pki pki(dir_.path());
    pki.MakeCa("ca", "/CN=Test Admin CA/O=Test/C=US");
    // The key's password must be that of the database it goes into, "pelku" here; the database
    // with the password "different" shows the refusal.
    pki.ExportDer("ca", "pelku");
    std::string ca_der = ReadWholeFile(pki.Path("ca.der"));
    std::string ca_key = ReadWholeFile(pki.Path("ca.p8"));
    // Only views the string's bytes, so the string has to outlive the call that reads them.
    auto bytes = [](const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); };
    int ca_der_length = static_cast<int>(ca_der.size());
    int ca_key_length = static_cast<int>(ca_key.size());

    TROKM_DB db = Create("pelku");
    // The key is encrypted under another password, then belongs to another certificate.
    {
        TROKM_DB other = 0;
        std::string other_path = dir_.File("other.kdb");
        ASSERT_EQ(TROKM_CreateNewKeyDb(other_path.c_str(), "different", 0, &other), 0);
        EXPECT_EQ(TROKM_InsertKey(other, "KOVEZQ", ca_der_length, bytes(ca_der), ca_key_length, bytes(ca_key), 1, 0),
                  TROKM_ERR_PASSWORD);
        TROKM_CloseKeyDb(other);
    }
    ASSERT_EQ(TROKM_InsertKey(db, "KOVEZQ", ca_der_length, bytes(ca_der), ca_key_length, bytes(ca_key), 1, 0), 0);
    // A label can be used once, even for the very same certificate and key.
    EXPECT_EQ(TROKM_InsertKey(db, "KOVEZQ", ca_der_length, bytes(ca_der), ca_key_length, bytes(ca_key), 1, 0),
              TROKM_ERR_LABEL_EXISTS);

    // Mixes null and empty slots on purpose: both leave their part out. The finished subject at
    // the end has just CN, OU and C, with "USA" turned into US.
    const char* subject[13] = {"KOV Quendil Server Admin Daemon", nullptr, "KOV", "", "", "", "USA", "", "", "", "",
                               nullptr, nullptr};
    unsigned char* request = nullptr;
    int request_length = 0;
    ASSERT_EQ(TROKM_CreateNewCertReq(db, "EZQK1", 1024, reinterpret_cast<const TROKM_DN_ITEM*>(subject), 0, &request,
                                     &request_length),
              0);
    EXPECT_EQ(TROKM_SetDefaultKeyByLabel(db, "EZQK1"), TROKM_ERR_NO_LABEL) << "pending keys have no certificate";

    std::string serials[2];
    unsigned char* cert = nullptr;
    int cert_length = 0;
    // Issues two certificates from one request with the same serial prefix, to show that the
    // digits after the prefix differ.
    for (auto& serial : serials) {
        ASSERT_EQ(TROKM_IssueCert(db, request, request_length, "KOVEZQ", 2, "0xDAED0010", 1460, 0, 0, &cert,
                                  &cert_length),
                  0);
        std::string path = dir_.File("issued.der");
        WriteWholeFile(path, std::string(reinterpret_cast<char*>(cert), cert_length));
        serial = MustRun({"openssl", "x509", "-inform", "DER", "-in", path, "-noout", "-serial"});
        // Only the first certificate is freed here. The second stays in cert for ReceiveCert below
        // and is freed after that.
        if (&serial == &serials[0]) TROKM_Free(cert);
    }
    EXPECT_TRUE(std::regex_match(serials[0], std::regex("serial=DAED0010[0-9A-F]{16}\n"))) << serials[0];
    EXPECT_NE(serials[0], serials[1]) << "issuer and serial never repeat";

    unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    // cert still holds the second certificate and is received below, so a failed IssueCert must
    // leave its output arguments alone.
    EXPECT_EQ(TROKM_IssueCert(db, garbage, sizeof garbage, "KOVEZQ", 2, "1", 10, 0, 0, &cert, &cert_length),
              TROKM_ERR_MISMATCH);
    EXPECT_EQ(TROKM_ReceiveCert(db, bytes(ca_der), ca_der_length, 1), TROKM_ERR_MISMATCH) << "no pending key of it";
    // No label is passed: the certificate is matched to the pending key it belongs to, EZQK1. From
    // then on that key can be made the default, which was refused above.
    ASSERT_EQ(TROKM_ReceiveCert(db, cert, cert_length, 1), 0);
    TROKM_Free(cert);
    TROKM_Free(request);
    ASSERT_EQ(TROKM_SetDefaultKeyByLabel(db, "EZQK1"), 0);
    // The CA's key is no longer needed once the certificate is issued. Deleting it and then
    // storing the CA certificate alone keeps the issuer as trusted without its key.
    ASSERT_EQ(TROKM_DeleteKey(db, "KOVEZQ"), 0);
    EXPECT_EQ(TROKM_DeleteKey(db, "KOVEZQ"), TROKM_ERR_NO_LABEL);
    ASSERT_EQ(TROKM_StoreCACert(db, bytes(ca_der), ca_der_length, "KOV Quendil Server Administration"), 0);
    // The same junk request gave a mismatch under KOVEZQ. Here the missing issuer key is reported
    // instead, so the issuer is checked before the request.
    EXPECT_EQ(TROKM_IssueCert(db, garbage, sizeof garbage, "KOV Quendil Server Administration", 2, "1", 10, 0, 0,
                              &cert, &cert_length),
              TROKM_ERR_ISSUER_NO_KEY);
    ASSERT_EQ(TROKM_CloseKeyDb(db), 0);

    // One key on disk (the server's), the CA as trusted, and the CA's key gone.
    std::string keys = MustRun({"openssl", "pkcs12", "-in", Db(), "-nocerts", "-nodes", "-passin", "pass:pelku"});
    const std::regex key_header("BEGIN PRIVATE KEY");
    // Counts the key headers openssl prints; a second one would be the CA's key.
    EXPECT_EQ(std::distance(std::sregex_iterator(keys.begin(), keys.end(), key_header), std::sregex_iterator()), 1);
    EXPECT_EQ(keys.find("KOVEZQ"), std::string::npos);
    std::string listing = MustRun({"openssl", "pkcs12", "-in", Db(), "-info", "-nokeys", "-passin", "pass:pelku"});
    EXPECT_NE(listing.find("friendlyName: KOV Quendil Server Administration"), std::string::npos);
    EXPECT_NE(listing.find("trusted"), std::string::npos);
    std::string pem = ClientCertFile("pelku");
    EXPECT_EQ(X509(pem, {"-subject", "-issuer", "-nameopt", "RFC2253"}),
              "subject=CN=KOV Quendil Server Admin Daemon,OU=KOV,C=US\nissuer=C=US,O=Test,CN=Test Admin CA\n");
    // MustRun throws if openssl can't verify the chain up to the test CA.
    MustRun({"openssl", "verify", "-CAfile", pki.Path("ca.pem"), pem});
}

TEST_F(KeyDatabase, PlainPkcs12ExportsAreKeyrings) {
    trokit_test::Pki pki(dir_.path());
    pki.MakeCa("ca", "/CN=Ring CA/C=US");
    pki.MakeCert("server", {"/CN=server.example/O=Ring/C=US", "ca"});
    // The name has to be the one Db() returns, because the library opens the file through that
    // path.
    pki.MakeKeyring("test.kdb", "server", {"ca"}, "ringpw");

    TROKM_DB db = 0;
    ASSERT_EQ(TROKM_OpenKeyDb(Db().c_str(), "ringpw", &db), 0);
    TROKM_KEY_ITEM* item = nullptr;
    ASSERT_EQ(TROKM_GetDefaultKeyItem(db, &item), 0);
    EXPECT_STREQ(item->label, "server");
    // Compared as a whole, so no other flag may be set. The ring's key counts as the default
    // although no call here made it so.
    EXPECT_EQ(item->flags, TROKM_KEY_FLAG_PRIVATE | TROKM_KEY_FLAG_DEFAULT);
    std::string der = MustRun({"openssl", "x509", "-in", pki.Path("server.pem"), "-outform", "DER"});
    // Compares length and bytes with openssl's DER form; the length is needed because DER may
    // contain zero bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(item->cert), item->certLen), der);
    TROKM_Free(item);  // one block: nothing else to free
    EXPECT_EQ(TROKM_CloseKeyDb(db), 0);
}

TEST_F(KeyDatabase, EditsReachTheDiskOnlyAtClose) {
    TROKM_DB db = Create("pw");
    // Create has already written a database without keys, so there is a file to compare with.
    std::string empty = ReadWholeFile(Db());
    TROKM_DN_ITEM subject = Subject("later");
    ASSERT_EQ(TROKM_CreateSelfSignedCert(db, "key", 0, 2, 2048, &subject, 30, 0, 1), 0);
    // The new certificate exists only behind the handle; the file's bytes haven't changed.
    EXPECT_EQ(ReadWholeFile(Db()), empty);
    ASSERT_EQ(TROKM_CloseKeyDb(db), 0);
    EXPECT_NE(ReadWholeFile(Db()), empty);
    // No temporary files are left beside it.
    std::string listing = MustRun({"ls", "-A", dir_.path()});
    // ls -A lists hidden files too, so a leftover with a leading dot would also fail this.
    EXPECT_EQ(listing, "test.kdb\n");
}

}  // namespace
