/*
 * Opens or creates the key database through the toolkit's entry points and keeps its password in a
 * stash file. SSLSupport_SetKeyDatabase is the main path: an existing file is opened to test the
 * password, a missing one is created with a server certificate issued by the CA, and both ways end
 * in SSLSupport_ConfigureEnvironment. Toolkit() holds the entry table and the flags shared with
 * the session code, so SSLSupport_Init must have succeeded first. Only storing and retrieving the
 * stash work without it.
 */
#include "admin/daemon/net/key_database.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "admin/daemon/net/network_mangle.h"
#include "admin/daemon/net/stash_codec.h"
#include "admin/daemon/net/toolkit_entries.h"
#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/log_text.h"
#include "admin/daemon/startup/replace_file.h"
#include "admin/platform/encoders/base64.h"
#include "admin/platform/encoders/libencode.h"

namespace {

// Names the CA's entry with its private key, which exists only while the server certificate is
// being issued; kTrustedCaLabel names the certificate that stays.
constexpr const char* kCaLabel = "KOVEZQ";
constexpr const char* kTrustedCaLabel = "KOV Quendil Server Administration";
constexpr const char* kSerial = "0xDAED0010";
// Four years of 365 days.
constexpr int kValidDays = 1460;
// The toolkit refuses weaker keys; stronger ones cost every handshake.
constexpr int kServerKeyBits = 2048;

const ToolkitEntries& Entries() { return Toolkit().entries; }

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Buffers from Base64_Decode go back through the encoder library's own release call, not through
// free or delete.
struct ReleasedBuffer {
    void operator()(unsigned char* buffer) const noexcept { LibEncode_ReleaseBuffer(buffer); }
};
using DecodedBytes = std::unique_ptr<unsigned char, ReleasedBuffer>;

struct CaMaterial {
    DecodedBytes certificate;
    unsigned long certificate_length = 0;
    DecodedBytes key;
    unsigned long key_length = 0;
};

// One line of Base64, a final line feed allowed.
bool DecodeCaFile(const std::string& path, DecodedBytes& bytes, unsigned long& length) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        AppError_Message(FormatLog("The installation's CA file %s could not be read.", path.c_str()));
        return false;
    }
    // Drops one line feed at most: text ending in "\r\n" keeps its "\r" and is refused below, and
    // so is a file that holds nothing but a line feed.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    unsigned char* decoded = nullptr;
    if (text.empty() || text.find_first_of("\r\n \t") != std::string::npos ||
        !Base64_Decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &decoded, &length)) {
        AppError_Message(FormatLog("The installation's CA file %s is not one line of Base64.", path.c_str()));
        return false;
    }
    bytes.reset(decoded);
    return true;
}

bool LoadCaMaterial(const std::string& ca_directory, CaMaterial& ca) {
    return DecodeCaFile(ca_directory + "ca-cert.b64", ca.certificate, ca.certificate_length) &&
           DecodeCaFile(ca_directory + "ca-key.b64", ca.key, ca.key_length);
}

// Memory the toolkit hands out goes back through TROKM_Free, so the entry table must still be
// filled when such a pointer is destroyed.
struct ToolkitFree {
    void operator()(void* memory) const noexcept {
        if (memory != nullptr) Entries().TROKM_Free(memory);
    }
};
using ToolkitBytes = std::unique_ptr<unsigned char, ToolkitFree>;

// Start-up seeded the generator with the time.
std::string NewServerLabel() {
    // At time 1700000000 with random number 42 the label is EZQK170000000042; the random part can
    // tell apart labels made within the same second.
    return FormatLog("EZQK%ld%d", static_cast<long>(std::time(nullptr)), std::rand()).c_str();
}

// Inserts the CA's certificate and key, creates a certificate request, has the CA entry sign it,
// and receives the result as the default key. Each step runs only while ok holds, so the first
// failure falls through to the clean-up, and label is written only on full success.
bool sslSupport_GenSelfIssuedCert(TROKM_DB db, const CaMaterial& ca, std::string& label) {
    const ToolkitEntries& e = Entries();
    const bool inserted = e.TROKM_InsertKey(db, kCaLabel, static_cast<int>(ca.certificate_length),
                                            ca.certificate.get(), static_cast<int>(ca.key_length), ca.key.get(),
                                            TROKM_KEY_ENCRYPTED_PKCS8, 0) == 0;
    bool ok = inserted;
    const int maximum = ok ? e.TROKM_GetMaxCryptoKeySize(TROKM_ALGORITHM_RSA) : 0;
    // A maximum of 0 counts as failure. Otherwise the smaller size is used below: a maximum of
    // 4096 gives a 2048-bit key, a maximum of 1024 gives 1024.
    ok = ok && maximum != 0;
    const std::string new_label = NewServerLabel();
    char common_name[] = "KOV Quendil Server Admin Daemon";
    char unit[] = "KOV";
    char country[] = "USA";
    char empty[] = "";
    TROKM_DN_ITEM subject{common_name, nullptr, unit, empty, empty, empty, country, empty, empty, empty, empty,
                          {nullptr, nullptr}};
    unsigned char* request_bytes = nullptr;
    int request_length = 0;
    ok = ok && e.TROKM_CreateNewCertReq(db, new_label.c_str(), maximum < kServerKeyBits ? maximum : kServerKeyBits,
                                        &subject, TROKM_KEY_RSA, &request_bytes, &request_length) == 0;
    // Takes ownership at once, so the bytes are freed on every way out; the pointer is null when
    // an earlier step failed.
    ToolkitBytes request(request_bytes);
    unsigned char* certificate_bytes = nullptr;
    int certificate_length = 0;
    ok = ok && e.TROKM_IssueCert(db, request.get(), request_length, kCaLabel, TROKM_X509_V3, kSerial, kValidDays, 0,
                                 0, &certificate_bytes, &certificate_length) == 0;
    ToolkitBytes certificate(certificate_bytes);
    ok = ok && e.TROKM_ReceiveCert(db, certificate.get(), certificate_length, TROKM_FORMAT_DER) == 0;
    ok = ok && e.TROKM_SetDefaultKeyByLabel(db, new_label.c_str()) == 0;
    // The CA's private key never stays in the database, whatever failed.
    if (inserted) (void)e.TROKM_DeleteKey(db, kCaLabel);
    if (ok) label = new_label;
    return ok;
}

// Stores the certificate without its key, under its own label, so the database still holds the CA
// after the kCaLabel entry has been deleted.
bool sslSupport_StoreCACert(TROKM_DB db, const CaMaterial& ca, const char* label) {
    return Entries().TROKM_StoreCACert(db, ca.certificate.get(), static_cast<int>(ca.certificate_length), label) == 0;
}

bool CreateKeyDatabase(const std::string& path, const std::string& password, const std::string& ca_directory) {
    // Read before anything is written, so a missing CA leaves no file behind.
    CaMaterial ca;
    if (!LoadCaMaterial(ca_directory, ca)) return false;
    const ToolkitEntries& e = Entries();
    TROKM_DB db = 0;
    // The database starts under the initial password, which is also the CA key's: the key is
    // inserted in encrypted form and TROKM_InsertKey is given no password for it.
    if (e.TROKM_CreateNewKeyDb(path.c_str(), DRUNAMD_INITIAL_KDB_PASSWORD, 0, &db) != 0) return false;
    std::string label;
    bool ok = sslSupport_GenSelfIssuedCert(db, ca, label);
    ok = ok && sslSupport_StoreCACert(db, ca, kTrustedCaLabel);
    if (ok) Toolkit().key_db_set = true;
    (void)e.TROKM_CloseKeyDb(db);
    // The change names the file and not the handle, and runs once the handle is closed. It is
    // skipped when the caller wants the initial password anyway.
    if (ok && password != DRUNAMD_INITIAL_KDB_PASSWORD)
        ok = e.TROKM_ChangeKeyDbPwd(path.c_str(), DRUNAMD_INITIAL_KDB_PASSWORD, password.c_str(), 0) == 0;
    return ok;
}

}  // namespace

bool SSLSupport_SetKeyDatabase(const std::string& path, const std::string& password, const std::string& ca_directory) {
    ToolkitState& t = Toolkit();
    if (!t.initialized) return false;
    if (t.key_db_set) return true;
    if (path.empty() || password.empty()) return false;
    // Held scrambled between the toolkit calls.
    const sstring kept = NetworkMangle(sstring(password.c_str()));
    // Each call builds a temporary clear copy that lasts until the end of the statement using it.
    auto clear = [&kept] { return std::string(NetworkUnmangle(kept).c_str()); };
    if (Exists(path)) {
        TROKM_DB db = 0;
        // The open serves to test the password. The handle is closed right after, because the
        // environment is given the file by name and opens no handle from here.
        if (Entries().TROKM_OpenKeyDb(path.c_str(), clear().c_str(), &db) != 0) return false;
        t.key_db_set = true;
        (void)Entries().TROKM_CloseKeyDb(db);
    } else if (!CreateKeyDatabase(path, clear(), ca_directory)) {
        return false;
    }
    return SSLSupport_ConfigureEnvironment(path, clear());
}

bool SSLSupport_GetDefaultKeyLabel(const std::string& path, const std::string& password, std::string& label) {
    if (!Toolkit().initialized || path.empty() || password.empty()) return false;
    const ToolkitEntries& e = Entries();
    TROKM_DB db = 0;
    if (e.TROKM_OpenKeyDb(path.c_str(), password.c_str(), &db) != 0) return false;
    TROKM_KEY_ITEM* item = nullptr;
    const bool ok = e.TROKM_GetDefaultKeyItem(db, &item) == 0 && item != nullptr && item->label != nullptr;
    // Copied before the item is freed below, as the pointer is read out of it.
    if (ok) label = item->label;
    if (item != nullptr) e.TROKM_Free(item);
    (void)e.TROKM_CloseKeyDb(db);
    return ok;
}

// An open that succeeds proves the password; a failure to open, whatever its cause, gives false.
bool SSLSupport_VerifyDBPassword(const std::string& path, const std::string& password) {
    if (!Toolkit().initialized) return false;
    TROKM_DB db = 0;
    if (Entries().TROKM_OpenKeyDb(path.c_str(), password.c_str(), &db) != 0) return false;
    (void)Entries().TROKM_CloseKeyDb(db);
    return true;
}

bool SSLSupport_SetDBPassword(const std::string& path, const std::string& old_password,
                              const std::string& new_password) {
    if (!Toolkit().initialized || !Exists(path)) return false;
    return Entries().TROKM_ChangeKeyDbPwd(path.c_str(), old_password.c_str(), new_password.c_str(), 0) == 0;
}

// For "/x/amd.kdb" the stem is "/x/amd", so amd.kdb, amd.crl and amd.rdb go. A file that is not
// there is no failure; one that cannot be removed makes the result false, but the others are still
// tried.
bool SSLSupport_DeleteKeyDatabase(const std::string& path) {
    if (!Toolkit().initialized) return false;
    const std::size_t stem_end = path.find(".kdb");
    if (stem_end == std::string::npos) return false;
    const std::string stem = path.substr(0, stem_end);
    bool ok = true;
    for (const std::string& file : {path, stem + ".crl", stem + ".rdb"})
        if (Exists(file) && ::unlink(file.c_str()) != 0) ok = false;
    return ok;
}

bool SSLSupport_StorePassword(const std::string& path, const std::string& password) {
    if (path.empty() || password.empty()) return false;
    const sstring text(password.c_str());
    std::u16string units;
    for (unsigned index = 0; index < text.getLength(); ++index) units.push_back(static_cast<char16_t>(text[index]));
    return ReplaceFileContents(path, StashBytes(EncodeStash(units)), 0600);
}

bool SSLSupport_RetrievePassword(const std::string& path, std::string& password) {
    std::string bytes;
    if (path.empty() || !ReadWholeFile(path, bytes)) return false;
    const std::vector<std::uint16_t> words = StashWords(bytes);
    const std::u16string units = DecodeStash(words);
    // The sstring is built from zero-ended unsigned short text, a type distinct from char16_t, so
    // the units are copied and a zero is added.
    std::vector<unsigned short> zero_ended(units.begin(), units.end());
    zero_ended.push_back(0);
    password = sstring(zero_ended.data()).c_str();
    return true;
}
