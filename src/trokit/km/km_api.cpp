// The key-management entry points of libtro5km.so.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "certificate_maker.h"
#include "database_table.h"
#include "guarded_call.h"
#include "trace.h"
#include "trokit.h"

using namespace trokit;

namespace {

// Built on first use and shared by all threads; the table does its own locking.
DatabaseTable& Databases() {
    static DatabaseTable table;
    return table;
}

// Runs body on the open database under its lock.
template <typename Body>
int WithDatabase(const char* call, TROKM_DB handle, Body body) {
    // The lookup runs inside GuardedCall too, so an unknown handle is traced like any other
    // failure. The local share keeps the database alive if another thread closes the handle
    // meanwhile. It is declared before the lock, so the mutex is released before the database can
    // go away.
    return GuardedCall(call, [&] {
        auto open = Databases().Get(handle);
        if (!open) return TROKM_ERR_BAD_ARGUMENT;
        std::lock_guard lock(open->mutex);
        return body(*open);
    });
}

// For paths and labels, which must not be empty. Passwords are only tested for null, so an empty
// one is allowed.
bool Present(const char* text) { return text != nullptr && *text != '\0'; }


// Refuses null and empty input itself, so callers need only test the result.
X509Ptr ParseCert(const unsigned char* der, int length) {
    if (der == nullptr || length <= 0) return nullptr;
    const unsigned char* cursor = der;
    X509Ptr cert(d2i_X509(nullptr, &cursor, length));
    // The decoder moves cursor past what it used. A certificate of 800 bytes in a buffer of 803 is
    // refused, because three bytes are left over.
    if (!cert || cursor != der + length) {
        ERR_clear_error();
        return nullptr;
    }
    return cert;
}

// Drops white space, so wrapped lines are fine, and decodes the rest as one block. The caller
// makes sure that text is not null; a length of zero or less ends as an empty text and is refused.
X509Ptr ParseBase64Cert(const unsigned char* text, int length) {
    std::string compact;
    for (int i = 0; i < length; ++i)
        if (!std::isspace(text[i])) compact += static_cast<char>(text[i]);
    if (compact.empty() || compact.size() % 4 != 0) return nullptr;
    std::string der(compact.size() / 4 * 3, '\0');
    int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                  reinterpret_cast<const unsigned char*>(compact.data()), static_cast<int>(compact.size()));
    if (decoded <= 0) return nullptr;
    // The decoder counts padding as zero bytes: "TWE=" yields 3 although only 2 are data. Without
    // the subtraction, ParseCert would see bytes left over and refuse the certificate.
    std::size_t padding = compact.size() - compact.find_last_not_of('=') - 1;
    return ParseCert(reinterpret_cast<const unsigned char*>(der.data()), decoded - static_cast<int>(padding));
}

// Goes through PKCS#8 for both formats. An unknown format, a failed decryption and broken input
// all leave info empty and give a null key, so the caller has to tell the cases apart by format.
EvpPkeyPtr ParseKey(const unsigned char* bytes, int length, int format, const std::string& password) {
    if (bytes == nullptr || length <= 0) return nullptr;
    const unsigned char* cursor = bytes;
    Pkcs8Ptr info;
    if (format == TROKM_KEY_ENCRYPTED_PKCS8) {
        X509SigPtr encrypted(d2i_X509_SIG(nullptr, &cursor, length));
        if (encrypted)
            info.reset(PKCS8_decrypt_ex(encrypted.get(), password.c_str(), static_cast<int>(password.size()), nullptr,
                                        nullptr));
    } else if (format == TROKM_KEY_PLAIN_PKCS8) {
        info.reset(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, length));
    }
    EvpPkeyPtr key(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
    ERR_clear_error();
    return key;
}

// The one place where the calls below add an entry, which keeps new labels unique. Key and
// certificate are passed by value: if the label is taken, they are freed on return. The change
// stays in memory, and dirty makes TROKM_CloseKeyDb write it.
int AddEntry(OpenDatabase& open, const char* label, EntryKind kind, EvpPkeyPtr key, X509Ptr cert,
             bool make_default = false) {
    if (open.database.Find(label) != nullptr) return TROKM_ERR_LABEL_EXISTS;
    KeyEntry entry;
    entry.label = label;
    entry.kind = kind;
    entry.key = std::move(key);
    entry.cert = std::move(cert);
    open.database.entries.push_back(std::move(entry));
    // Has to follow the push_back, since MakeDefault marks only entries already in the list.
    if (make_default) open.database.MakeDefault(label);
    open.dirty = true;
    return TROKM_OK;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int TROKM_Init(void) {
    // The outcome of the first call is kept, failure included: later calls return the same status
    // without trying again.
    static int status = [] {
        if (OPENSSL_init_ssl(0, nullptr) != 1 || RAND_status() != 1) return TROKM_ERR_INTERNAL;
        return TROKM_OK;
    }();  // C++ makes this once, also when threads race
    return status;
}

// The result is in bits; 0 stands for an algorithm other than RSA.
__attribute__((visibility("default"))) int TROKM_GetMaxCryptoKeySize(int algorithm) {
    return algorithm == TROKM_ALGORITHM_RSA ? 4096 : 0;
}

// malloc(0) may return null. Asking for one byte instead lets callers read null as out of memory.
__attribute__((visibility("default"))) void* TROKM_Malloc(unsigned size) { return std::malloc(size == 0 ? 1 : size); }

// Also fits the blocks from TROKM_InitDNItem and TROKM_GetDefaultKeyItem, which come from calloc.
// Null is allowed.
__attribute__((visibility("default"))) void TROKM_Free(void* memory) { std::free(memory); }

// Allocates a zeroed item when *item is null and otherwise clears the one it points to. The caller
// must therefore set *item before the call. Strings that a reused item points to are not freed.
__attribute__((visibility("default"))) int TROKM_InitDNItem(TROKM_DN_ITEM** item) {
    if (item == nullptr) return TROKM_ERR_BAD_ARGUMENT;
    if (*item == nullptr) {
        *item = static_cast<TROKM_DN_ITEM*>(std::calloc(1, sizeof(TROKM_DN_ITEM)));
        return *item == nullptr ? TROKM_ERR_NO_MEMORY : TROKM_OK;
    }
    std::memset(*item, 0, sizeof(TROKM_DN_ITEM));
    return TROKM_OK;
}

// Writes the empty database to disk at once, so a path that exists or cannot be written fails here
// and not at close. *db is set only on success, and the unnamed number is ignored.
__attribute__((visibility("default"))) int TROKM_CreateNewKeyDb(const char* path, const char* password, int,
                                                                 TROKM_DB* db) {
    return GuardedCall("TROKM_CreateNewKeyDb", [&] {
        if (!Present(path) || password == nullptr || db == nullptr) return TROKM_ERR_BAD_ARGUMENT;
        auto open = std::make_shared<OpenDatabase>();
        open->path = path;
        open->password = Secret(password);
        if (int status = CreateKeyDatabaseFile(open->path, open->database, password); status != TROKM_OK) return status;
        *db = Databases().Add(std::move(open));
        return TROKM_OK;
    });
}

// Path and password are kept with the entries because closing may have to write the file again. A
// failed load adds no handle and leaves *db as it was.
__attribute__((visibility("default"))) int TROKM_OpenKeyDb(const char* path, const char* password, TROKM_DB* db) {
    return GuardedCall("TROKM_OpenKeyDb", [&] {
        if (!Present(path) || password == nullptr || db == nullptr) return TROKM_ERR_BAD_ARGUMENT;
        auto open = std::make_shared<OpenDatabase>();
        if (int status = LoadKeyDatabase(path, password, &open->database); status != TROKM_OK) return status;
        open->path = path;
        open->password = Secret(password);
        *db = Databases().Add(std::move(open));
        return TROKM_OK;
    });
}

// Takes the handle out of the table first, so new calls no longer find it, then waits on the lock
// for a call still running. The file is written only if something changed. The handle is gone
// whatever the save returns.
__attribute__((visibility("default"))) int TROKM_CloseKeyDb(TROKM_DB db) {
    return GuardedCall("TROKM_CloseKeyDb", [&] {
        auto open = Databases().Remove(db);
        if (!open) return TROKM_ERR_BAD_ARGUMENT;
        std::lock_guard lock(open->mutex);
        if (!open->dirty) return TROKM_OK;
        return SaveKeyDatabase(open->path, open->database, open->password.text());
    });
}

// Works on the path alone. A database already open from it stays usable in memory, and closing it
// after a change writes the file again.
__attribute__((visibility("default"))) int TROKM_RemoveKeyDb(const char* path) {
    return GuardedCall("TROKM_RemoveKeyDb", [&] {
        if (!Present(path)) return TROKM_ERR_BAD_ARGUMENT;
        if (unlink(path) == 0) return TROKM_OK;
        return errno == ENOENT ? TROKM_ERR_NOT_FOUND : TROKM_ERR_WRITE;
    });
}

// Reads the file with the old password and writes the same entries with the new one, so a wrong
// old password changes nothing. It does not go through the table: handles open on this path keep
// the password they were opened with.
__attribute__((visibility("default"))) int TROKM_ChangeKeyDbPwd(const char* path, const char* old_password,
                                                                 const char* new_password, int) {
    return GuardedCall("TROKM_ChangeKeyDbPwd", [&] {
        if (!Present(path) || old_password == nullptr || new_password == nullptr) return TROKM_ERR_BAD_ARGUMENT;
        KeyDatabase database;
        if (int status = LoadKeyDatabase(path, old_password, &database); status != TROKM_OK) return status;
        return SaveKeyDatabase(path, database, new_password);
    });
}

__attribute__((visibility("default"))) int TROKM_CreateSelfSignedCert(TROKM_DB db, const char* label, int key_type,
                                                                       int version, int key_bits,
                                                                       const TROKM_DN_ITEM* subject, int valid_days,
                                                                       int is_ca, int make_default) {
    return WithDatabase("TROKM_CreateSelfSignedCert", db, [&](OpenDatabase& open) {
        if (!Present(label)) return TROKM_ERR_BAD_ARGUMENT;
        if (key_type != TROKM_KEY_RSA || version != TROKM_X509_V3) return TROKM_ERR_KEY_SIZE;
        // AddEntry checks this again, but finding a taken label here saves generating an RSA key
        // for nothing.
        if (open.database.Find(label) != nullptr) return TROKM_ERR_LABEL_EXISTS;
        X509NamePtr name;
        if (int status = BuildName(subject, &name); status != TROKM_OK) return status;
        EvpPkeyPtr key;
        if (int status = GenerateRsaKey(key_bits, &key); status != TROKM_OK) return status;
        X509Ptr cert;
        // Any non-zero value asks for an authority certificate.
        CertRole role = is_ca ? CertRole::Authority : CertRole::EndEntity;
        if (int status = MakeSelfSigned(key.get(), name.get(), valid_days, role, &cert); status != TROKM_OK)
            return status;
        return AddEntry(open, label, EntryKind::Personal, std::move(key), std::move(cert), make_default != 0);
    });
}

// Makes a trusted entry, which has a certificate and no key, so Default passes it over and
// TROKM_IssueCert cannot use it as issuer.
__attribute__((visibility("default"))) int TROKM_StoreCACert(TROKM_DB db, const unsigned char* der, int length,
                                                              const char* label) {
    return WithDatabase("TROKM_StoreCACert", db, [&](OpenDatabase& open) {
        if (!Present(label)) return TROKM_ERR_BAD_ARGUMENT;
        X509Ptr cert = ParseCert(der, length);
        if (!cert) return TROKM_ERR_BAD_ARGUMENT;
        return AddEntry(open, label, EntryKind::Trusted, nullptr, std::move(cert));
    });
}

// Hands the request to the caller and keeps the private key as a pending entry under the label.
// TROKM_ReceiveCert later finds that entry by its public key, not by its label.
__attribute__((visibility("default"))) int TROKM_CreateNewCertReq(TROKM_DB db, const char* label, int key_bits,
                                                                   const TROKM_DN_ITEM* subject, int key_type,
                                                                   unsigned char** request, int* request_length) {
    return WithDatabase("TROKM_CreateNewCertReq", db, [&](OpenDatabase& open) {
        if (!Present(label) || request == nullptr || request_length == nullptr) return TROKM_ERR_BAD_ARGUMENT;
        if (key_type != TROKM_KEY_RSA) return TROKM_ERR_KEY_SIZE;
        if (open.database.Find(label) != nullptr) return TROKM_ERR_LABEL_EXISTS;
        X509NamePtr name;
        if (int status = BuildName(subject, &name); status != TROKM_OK) return status;
        EvpPkeyPtr key;
        if (int status = GenerateRsaKey(key_bits, &key); status != TROKM_OK) return status;
        X509ReqPtr made;
        if (int status = MakeRequest(key.get(), name.get(), &made); status != TROKM_OK) return status;
        // Done before the entry is added, so a request that cannot be handed over leaves no
        // pending key behind.
        if (int status = DerCopy(made.get(), request, request_length); status != TROKM_OK) return status;
        return AddEntry(open, label, EntryKind::Pending, std::move(key), nullptr);
    });
}

// Signs with an entry of this database but adds nothing to it: the new certificate goes only to
// the caller, and dirty stays as it was.
__attribute__((visibility("default"))) int TROKM_IssueCert(TROKM_DB db, const unsigned char* request,
                                                            int request_length, const char* issuer_label, int version,
                                                            const char* serial, int valid_days, int is_ca, int,
                                                            unsigned char** cert, int* cert_length) {
    return WithDatabase("TROKM_IssueCert", db, [&](OpenDatabase& open) {
        if (request == nullptr || request_length <= 0 || !Present(issuer_label) || cert == nullptr ||
            cert_length == nullptr)
            return TROKM_ERR_BAD_ARGUMENT;
        if (version != TROKM_X509_V3) return TROKM_ERR_BAD_ARGUMENT;
        const KeyEntry* issuer = open.database.Find(issuer_label);
        if (issuer == nullptr) return TROKM_ERR_NO_LABEL;
        // A pending entry lacks the certificate and a trusted or chain entry the key; a personal
        // entry has both.
        if (!issuer->key || !issuer->cert) return TROKM_ERR_ISSUER_NO_KEY;
        const unsigned char* cursor = request;
        X509ReqPtr parsed(d2i_X509_REQ(nullptr, &cursor, request_length));
        if (!parsed) {
            ERR_clear_error();
            return TROKM_ERR_MISMATCH;
        }
        X509Ptr issued;
        CertRole role = is_ca ? CertRole::Authority : CertRole::EndEntity;
        if (int status = IssueFromRequest(parsed.get(), issuer->cert.get(), issuer->key.get(), serial, valid_days, role,
                                          &issued);
            status != TROKM_OK)
            return status;
        return DerCopy(issued.get(), cert, cert_length);
    });
}

// Completes a pending entry, which keeps its label and becomes personal. It is not marked as the
// default.
__attribute__((visibility("default"))) int TROKM_ReceiveCert(TROKM_DB db, const unsigned char* cert, int length,
                                                              int format) {
    return WithDatabase("TROKM_ReceiveCert", db, [&](OpenDatabase& open) {
        // An unknown format ends as a null certificate and so as a bad argument. ParseBase64Cert
        // does not test for null, hence the check here.
        X509Ptr parsed = format == TROKM_FORMAT_DER      ? ParseCert(cert, length)
                         : format == TROKM_FORMAT_BASE64 ? (cert ? ParseBase64Cert(cert, length) : nullptr)
                                                         : nullptr;
        if (!parsed) return TROKM_ERR_BAD_ARGUMENT;
        EVP_PKEY* public_key = X509_get0_pubkey(parsed.get());
        for (auto& entry : open.database.entries) {
            // The comparison returns 1 only for equal keys, and 0 or a negative number for
            // different or unlike ones, so anything but 1 goes on to the next entry.
            if (entry.kind != EntryKind::Pending || EVP_PKEY_eq(entry.key.get(), public_key) != 1) continue;
            // Moving the certificate empties parsed, which is fine only because the loop ends here
            // with the first match.
            entry.cert = std::move(parsed);
            entry.kind = EntryKind::Personal;
            open.dirty = true;
            return TROKM_OK;
        }
        ERR_clear_error();
        return TROKM_ERR_MISMATCH;
    });
}

// Stores an existing key with its certificate as a personal entry. An encrypted key has to be
// under the database's own password, as the call takes no other.
__attribute__((visibility("default"))) int TROKM_InsertKey(TROKM_DB db, const char* label, int cert_length,
                                                            const unsigned char* cert, int key_length,
                                                            const unsigned char* key, int key_format,
                                                            int make_default) {
    return WithDatabase("TROKM_InsertKey", db, [&](OpenDatabase& open) {
        if (!Present(label)) return TROKM_ERR_BAD_ARGUMENT;
        X509Ptr parsed_cert = ParseCert(cert, cert_length);
        if (!parsed_cert) return TROKM_ERR_BAD_ARGUMENT;
        EvpPkeyPtr parsed_key = ParseKey(key, key_length, key_format, open.password.text());
        // An encrypted key under another password does not decrypt: that is the password's fault.
        if (!parsed_key) return key_format == TROKM_KEY_ENCRYPTED_PKCS8 ? TROKM_ERR_PASSWORD : TROKM_ERR_BAD_ARGUMENT;
        // Without this check the database could hold a personal entry whose certificate belongs to
        // another key.
        if (X509_check_private_key(parsed_cert.get(), parsed_key.get()) != 1) {
            ERR_clear_error();
            return TROKM_ERR_MISMATCH;
        }
        return AddEntry(open, label, EntryKind::Personal, std::move(parsed_key), std::move(parsed_cert),
                        make_default != 0);
    });
}

// Removes an entry of any kind. If it was the default, TROKM_GetDefaultKeyItem falls back to the
// first personal key left.
__attribute__((visibility("default"))) int TROKM_DeleteKey(TROKM_DB db, const char* label) {
    return WithDatabase("TROKM_DeleteKey", db, [&](OpenDatabase& open) {
        if (!Present(label)) return TROKM_ERR_BAD_ARGUMENT;
        if (!open.database.Remove(label)) return TROKM_ERR_NO_LABEL;
        open.dirty = true;
        return TROKM_OK;
    });
}

__attribute__((visibility("default"))) int TROKM_SetDefaultKeyByLabel(TROKM_DB db, const char* label) {
    return WithDatabase("TROKM_SetDefaultKeyByLabel", db, [&](OpenDatabase& open) {
        if (!Present(label)) return TROKM_ERR_BAD_ARGUMENT;
        const KeyEntry* entry = open.database.Find(label);
        // Tested before MakeDefault, which would clear the present mark even for a label that
        // cannot take it.
        if (entry == nullptr || entry->kind != EntryKind::Personal) return TROKM_ERR_NO_LABEL;
        open.database.MakeDefault(label);
        open.dirty = true;
        return TROKM_OK;
    });
}

// Returns a copy, so the item stays valid after the entry is deleted or the database closed. As
// everything sits in one block, the caller releases it with a single TROKM_Free.
__attribute__((visibility("default"))) int TROKM_GetDefaultKeyItem(TROKM_DB db, TROKM_KEY_ITEM** item) {
    return WithDatabase("TROKM_GetDefaultKeyItem", db, [&](OpenDatabase& open) {
        if (item == nullptr) return TROKM_ERR_BAD_ARGUMENT;
        const KeyEntry* entry = open.database.Default();
        if (entry == nullptr) return TROKM_ERR_NO_LABEL;
        // A null output pointer only measures the encoding. Default returns personal entries,
        // which have a certificate.
        int der_length = i2d_X509(entry->cert.get(), nullptr);
        if (der_length <= 0) return TROKM_ERR_INTERNAL;
        // One block: the record, then the label, then the certificate.
        std::size_t size = sizeof(TROKM_KEY_ITEM) + entry->label.size() + 1 + static_cast<std::size_t>(der_length);
        auto* block = static_cast<unsigned char*>(std::calloc(1, size));
        if (block == nullptr) return TROKM_ERR_NO_MEMORY;
        auto* record = reinterpret_cast<TROKM_KEY_ITEM*>(block);
        // The default flag is set here even when the key was picked only for being the first
        // personal one.
        record->flags = TROKM_KEY_FLAG_PRIVATE | TROKM_KEY_FLAG_DEFAULT;
        record->label = reinterpret_cast<char*>(block + sizeof(TROKM_KEY_ITEM));
        std::memcpy(record->label, entry->label.c_str(), entry->label.size() + 1);
        // Follows the label and its terminating zero: with the label "web", the certificate starts
        // 4 bytes after the record.
        record->cert = block + sizeof(TROKM_KEY_ITEM) + entry->label.size() + 1;
        // The encoder moves the pointer it is given to the end of its output, so it gets a copy
        // and record->cert keeps the start.
        unsigned char* cursor = record->cert;
        i2d_X509(entry->cert.get(), &cursor);
        record->certLen = static_cast<unsigned>(der_length);
        *item = record;
        return TROKM_OK;
    });
}

}  // extern "C"
