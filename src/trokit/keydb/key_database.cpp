/*
 * Turns a password-protected PKCS#12 file into a list of labelled entries and back. Loading reads
 * the file under a shared lock, checks the MAC, flattens the safes into RawBags and lets
 * AssembleEntries join those into entries. Saving encodes the list to bytes first and only then
 * touches the disk, through a temporary file and a rename or, for a new database, an exclusive
 * create. The kind attribute carries what PKCS#12 itself has no field for: pending, chain and the
 * default mark. Nothing is kept between calls; the caller's KeyDatabase is the only state.
 */
#include "key_database.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "trace.h"
#include "trokit.h"

namespace trokit {
namespace {

// Used when writing, for each key bag, the certificate safe and the MAC. A file carries its own
// counts, so a change here leaves existing files readable.
constexpr int kIterations = 100000;
constexpr int kSaltLength = 16;
// ReadFileLimited gives up past this size, so a path to some huge file cannot fill memory.
constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;
// Names the attribute that holds EntryKindText. With another value here, chain certificates and
// default marks in existing files would no longer be recognised.
constexpr const char* kKindOid = "2.25.146021814968581718487153405476209050791";

// CFree takes a function of one argument, while pop_free also needs the element's own free
// function; these two wrappers bind it.
void FreeSafeBags(STACK_OF(PKCS12_SAFEBAG)* bags) { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
void FreePkcs7s(STACK_OF(PKCS7)* safes) { sk_PKCS7_pop_free(safes, PKCS7_free); }

using SafeBagStackPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), CFree<FreeSafeBags>>;
using Pkcs7StackPtr = std::unique_ptr<STACK_OF(PKCS7), CFree<FreePkcs7s>>;
using AsnObjectPtr = std::unique_ptr<ASN1_OBJECT, CFree<ASN1_OBJECT_free>>;

// One bag taken out of its safe, before keys and certificates are joined. ReadBags fills either
// key or cert, not both.
struct RawBag {
    std::string label;
    std::string kind;
    // Raw bytes, not text: it may hold zero bytes and is only compared.
    std::string local_key_id;
    EvpPkeyPtr key;
    X509Ptr cert;
    // Set once an entry has claimed the bag, so that a certificate does not also turn up as a
    // trusted one.
    bool used = false;
};

// Returns the UTF-8 text of the attribute named by oid, or an empty text when it is absent or of
// another type. A bag without attributes gives a null stack, whose count is -1, so the loop does
// not run.
std::string BagText(const PKCS12_SAFEBAG* bag, const ASN1_OBJECT* oid) {
    const STACK_OF(X509_ATTRIBUTE)* attributes = PKCS12_SAFEBAG_get0_attrs(bag);
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), oid) != 0) continue;
        ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
        if (value == nullptr || value->type != V_ASN1_UTF8STRING) return {};
        const ASN1_STRING* text = value->value.utf8string;
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)), ASN1_STRING_length(text));
    }
    return {};
}

// The library returns an allocated copy, which has to be freed here once the label is taken.
std::string FriendlyName(PKCS12_SAFEBAG* bag) {
    char* name = PKCS12_get_friendlyname(bag);
    if (name == nullptr) return {};
    std::string label(name);
    OPENSSL_free(name);
    return label;
}

// Empty when the bag has no id; FindCertFor relies on that to skip the comparison by id.
std::string LocalKeyId(const PKCS12_SAFEBAG* bag) {
    const ASN1_TYPE* id = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
    if (id == nullptr || id->type != V_ASN1_OCTET_STRING) return {};
    const ASN1_OCTET_STRING* octets = id->value.octet_string;
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(octets)), ASN1_STRING_length(octets));
}

// Appends the usable bags to out and stops at the first key or certificate that cannot be decoded.
// By then out may hold earlier bags and OpenSSL's queue an error; ParseKeyDatabase drops both.
bool ReadBags(const STACK_OF(PKCS12_SAFEBAG)* bags, const std::string& password, const ASN1_OBJECT* kind_oid,
              std::vector<RawBag>* out) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        RawBag raw;
        raw.label = FriendlyName(bag);
        raw.kind = BagText(bag, kind_oid);
        raw.local_key_id = LocalKeyId(bag);
        // Inside this switch, break keeps the bag and continue moves on to the next one without
        // storing it.
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_pkcs8ShroudedKeyBag: {
            Pkcs8Ptr info(PKCS12_decrypt_skey_ex(bag, password.c_str(), static_cast<int>(password.size()),
                                                 nullptr, nullptr));
            if (!info) return false;
            raw.key.reset(EVP_PKCS82PKEY(info.get()));
            if (!raw.key) return false;
            break;
        }
        case NID_keyBag:
            // The bag still owns the structure passed here, unlike the decrypted one above, which
            // needs its own owner.
            raw.key.reset(EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag)));
            if (!raw.key) return false;
            break;
        case NID_certBag:
            if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) continue;
            raw.cert.reset(PKCS12_SAFEBAG_get1_cert(bag));
            if (!raw.cert) return false;
            break;
        default:
            continue;  // CRL and secret bags are not ours to keep
        }
        out->push_back(std::move(raw));
    }
    return true;
}

// A file without a MAC is refused as no key database, because nothing in it could tell a wrong
// password from a damaged file.
int VerifyMac(PKCS12* pfx, const std::string& password) {
    if (!PKCS12_mac_present(pfx)) return TROKM_ERR_NOT_KEY_DB;
    if (PKCS12_verify_mac(pfx, password.c_str(), static_cast<int>(password.size()))) return TROKM_OK;
    // PKCS#12 writers encode an empty password in two ways, as an empty string or as no password
    // at all, so both are tried.
    if (password.empty() && PKCS12_verify_mac(pfx, nullptr, 0)) return TROKM_OK;
    return TROKM_ERR_PASSWORD;
}

// Looks for an equal local key id first. An empty id is skipped, since two bags without ids would
// otherwise count as a pair. Claimed certificates are passed over, so one certificate serves one
// entry. The result points into bags and holds only while that vector does not grow.
RawBag* FindCertFor(std::vector<RawBag>& bags, const RawBag& key_bag) {
    if (!key_bag.local_key_id.empty()) {
        for (auto& bag : bags)
            if (bag.cert && !bag.used && bag.local_key_id == key_bag.local_key_id) return &bag;
    }
    for (auto& bag : bags)
        if (bag.cert && !bag.used && X509_check_private_key(bag.cert.get(), key_bag.key.get()) == 1) {
            // Comparisons that failed before this one leave errors in OpenSSL's queue, which a
            // later call on this thread could take for its own.
            ERR_clear_error();
            return &bag;
        }
    ERR_clear_error();
    return nullptr;
}

// Unnamed entries are numbered from 1 in file order: two unnamed keys become "key1" and "key2".
// The counter moves only when a number is used.
std::string NameOrNumbered(const std::string& label, const char* stem, int* counter) {
    if (!label.empty()) return label;
    return stem + std::to_string(++*counter);
}

// Works in two passes. Each key makes an entry first and may claim a certificate; the certificates
// left over then become chain or trusted entries. The order matters, because the second pass
// relies on the used marks of the first.
void AssembleEntries(std::vector<RawBag>& bags, KeyDatabase* database) {
    int key_number = 0;
    int cert_number = 0;
    for (auto& bag : bags) {
        if (!bag.key) continue;
        bag.used = true;
        KeyEntry entry;
        entry.key = std::move(bag.key);
        RawBag* cert = FindCertFor(bags, bag);
        // The key bag's own kind says pending; one without a certificate is pending in any case.
        if (cert != nullptr && bag.kind != "pending") {
            cert->used = true;
            entry.cert = std::move(cert->cert);
            entry.kind = EntryKind::Personal;
            // Only the exact text sets the mark. A key from a plain PKCS#12 file has an empty kind
            // and becomes personal without being the default.
            entry.is_default = bag.kind == "personal,default";
        } else {
            // A certificate found for a key marked pending is not claimed, so the second pass
            // lists it as an entry of its own.
            entry.kind = EntryKind::Pending;
        }
        // A key without a name borrows its certificate's label before a number is made up.
        entry.label = NameOrNumbered(bag.label.empty() && cert != nullptr ? cert->label : bag.label, "key",
                                     &key_number);
        database->entries.push_back(std::move(entry));
    }
    for (auto& bag : bags) {
        if (!bag.cert || bag.used) continue;
        KeyEntry entry;
        // A certificate of any other kind, or of none, counts as trusted.
        entry.kind = bag.kind == "chain" ? EntryKind::Chain : EntryKind::Trusted;
        entry.cert = std::move(bag.cert);
        entry.label = NameOrNumbered(bag.label, "cert", &cert_number);
        database->entries.push_back(std::move(entry));
    }
}

// Stores label and kind on a bag; FriendlyName and BagText read them back.
bool AddText(PKCS12_SAFEBAG* bag, const std::string& label, const char* kind) {
    return PKCS12_add_friendlyname_utf8(bag, label.c_str(), static_cast<int>(label.size())) == 1 &&
           PKCS12_add1_attr_by_txt(bag, kKindOid, V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>(kind),
                                   static_cast<int>(std::strlen(kind))) == 1;
}

// A write may take only part of the bytes, so the loop goes on from done. True also means that
// fsync succeeded, which the callers need before they rename or report success.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return fsync(fd) == 0;
}

// "/a/keys.p12" gives "/a", "keys.p12" gives "." and "/keys.p12" gives "/".
std::string DirectoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes a new or renamed directory entry last through a crash. Errors are ignored, since the file
// itself is already synced and in place.
void SyncDirectory(const std::string& path) {
    int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// nullopt means a read error or too large a file; an empty file gives an empty string, which the
// parser then rejects.
std::optional<std::string> ReadFileLimited(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // Checked after the append: exactly 4194304 bytes still pass, one more does not.
        if (bytes.size() > kMaxFileSize) return std::nullopt;
    }
}

}  // namespace

// Returns the first entry with the label, or null. The pointer is into entries, so adding or
// removing an entry makes it stale.
KeyEntry* KeyDatabase::Find(const std::string& label) {
    for (auto& entry : entries)
        if (entry.label == label) return &entry;
    return nullptr;
}

const KeyEntry* KeyDatabase::Find(const std::string& label) const {
    return const_cast<KeyDatabase*>(this)->Find(label);
}

// The first personal key is only remembered while the loop goes on, as a marked one may follow it.
const KeyEntry* KeyDatabase::Default() const {
    const KeyEntry* first = nullptr;
    for (const auto& entry : entries) {
        if (entry.kind != EntryKind::Personal) continue;
        if (entry.is_default) return &entry;
        if (first == nullptr) first = &entry;
    }
    return first;
}

// One pass sets the new mark and clears the others. If the label names no personal key, no mark is
// left and Default falls back to the first personal key.
void KeyDatabase::MakeDefault(const std::string& label) {
    for (auto& entry : entries) entry.is_default = entry.kind == EntryKind::Personal && entry.label == label;
}

// Erasing makes the iterator invalid, so the function returns at once instead of looping on.
bool KeyDatabase::Remove(const std::string& label) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->label != label) continue;
        entries.erase(it);
        return true;
    }
    return false;
}

// These texts are stored in the file and compared again in AssembleEntries, so changing one
// changes how existing files are read.
const char* EntryKindText(const KeyEntry& entry) {
    switch (entry.kind) {
    case EntryKind::Personal: return entry.is_default ? "personal,default" : "personal";
    case EntryKind::Pending: return "pending";
    case EntryKind::Trusted: return "trusted";
    case EntryKind::Chain: return "chain";
    }
    return "personal";
}

// Touches the caller's database only after the whole file has been decoded: on failure its old
// entries are still there.
int ParseKeyDatabase(const std::string& bytes, const std::string& password, KeyDatabase* database) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    Pkcs12Ptr pfx(d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())));
    if (!pfx) {
        ERR_clear_error();
        return TROKM_ERR_NOT_KEY_DB;
    }
    // The MAC is checked before any bag is looked at.
    if (int status = VerifyMac(pfx.get(), password); status != TROKM_OK) {
        ERR_clear_error();
        return status;
    }
    AsnObjectPtr kind_oid(OBJ_txt2obj(kKindOid, 1));
    Pkcs7StackPtr safes(PKCS12_unpack_authsafes(pfx.get()));
    if (!safes || !kind_oid) {
        ERR_clear_error();
        return TROKM_ERR_NOT_KEY_DB;
    }
    std::vector<RawBag> bags;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        SafeBagStackPtr contents;
        int type = OBJ_obj2nid(safe->type);
        // Keys usually sit in a plain safe, each encrypted by itself, and certificates in an
        // encrypted one. Safes of other types are skipped.
        if (type == NID_pkcs7_data)
            contents.reset(PKCS12_unpack_p7data(safe));
        else if (type == NID_pkcs7_encrypted)
            contents.reset(PKCS12_unpack_p7encdata(safe, password.c_str(), static_cast<int>(password.size())));
        else
            continue;
        if (!contents || !ReadBags(contents.get(), password, kind_oid.get(), &bags)) {
            ERR_clear_error();
            return TROKM_ERR_NOT_KEY_DB;
        }
    }
    database->entries.clear();
    AssembleEntries(bags, database);
    return TROKM_OK;
}

int LoadKeyDatabase(const std::string& path, const std::string& password, KeyDatabase* database) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? TROKM_ERR_NOT_FOUND : TROKM_ERR_NOT_KEY_DB;
    // Waits while a writer holds the exclusive lock; closing the descriptor releases it.
    flock(fd, LOCK_SH);
    auto bytes = ReadFileLimited(fd);
    close(fd);
    if (!bytes) return TROKM_ERR_NOT_KEY_DB;
    return ParseKeyDatabase(*bytes, password, database);
}

// Keys and certificates go to two separate stacks, since they end up in differently protected
// safes. Any failure gives an empty string, which the callers report as an internal error.
std::string SerializeKeyDatabase(const KeyDatabase& database, const std::string& password) {
    const char* pass = password.c_str();
    SafeBagStackPtr key_bags(sk_PKCS12_SAFEBAG_new_null());
    SafeBagStackPtr cert_bags(sk_PKCS12_SAFEBAG_new_null());
    if (!key_bags || !cert_bags) return {};
    for (const auto& entry : database.entries) {
        // A fresh random id for each entry, put on both its key bag and its certificate bag;
        // FindCertFor joins the two by it on the next load.
        unsigned char key_id[20];
        if (RAND_bytes(key_id, sizeof key_id) != 1) return {};
        const char* kind = EntryKindText(entry);
        // The library calls want the address of a stack pointer and would allocate a stack if it
        // were null. These stacks exist already, so the copies keep pointing at what the owners
        // hold.
        STACK_OF(PKCS12_SAFEBAG)* keys = key_bags.get();
        STACK_OF(PKCS12_SAFEBAG)* certs = cert_bags.get();
        if (entry.key) {
            PKCS12_SAFEBAG* bag = PKCS12_add_key_ex(&keys, entry.key.get(), 0, kIterations, NID_aes_256_cbc,
                                                    pass, nullptr, nullptr);
            if (bag == nullptr || !AddText(bag, entry.label, kind) ||
                PKCS12_add_localkeyid(bag, key_id, sizeof key_id) != 1)
                return {};
        }
        if (entry.cert) {
            PKCS12_SAFEBAG* bag = PKCS12_add_cert(&certs, entry.cert.get());
            if (bag == nullptr || !AddText(bag, entry.label, kind)) return {};
            if (entry.key && PKCS12_add_localkeyid(bag, key_id, sizeof key_id) != 1) return {};
        }
    }
    Pkcs7StackPtr safes(sk_PKCS7_new_null());
    STACK_OF(PKCS7)* safe_list = safes.get();
    if (!safes) return {};
    // The -1 leaves this safe unencrypted, because each key bag in it is already encrypted. Empty
    // stacks add no safe, so a new database has none.
    if (sk_PKCS12_SAFEBAG_num(key_bags.get()) > 0 &&
        PKCS12_add_safe_ex(&safe_list, key_bags.get(), -1, 0, nullptr, nullptr, nullptr) != 1)
        return {};
    if (sk_PKCS12_SAFEBAG_num(cert_bags.get()) > 0 &&
        PKCS12_add_safe_ex(&safe_list, cert_bags.get(), NID_aes_256_cbc, kIterations, pass, nullptr, nullptr) != 1)
        return {};
    Pkcs12Ptr pfx(PKCS12_add_safes_ex(safe_list, 0, nullptr, nullptr));
    // A null salt makes the library draw a random one of kSaltLength bytes.
    if (!pfx || PKCS12_set_mac(pfx.get(), pass, -1, nullptr, kSaltLength, kIterations, EVP_sha256()) != 1) {
        ERR_clear_error();
        return {};
    }
    // With a null pointer the encoder allocates the buffer itself, hence the OPENSSL_free after
    // the copy.
    unsigned char* der = nullptr;
    int length = i2d_PKCS12(pfx.get(), &der);
    if (length <= 0) return {};
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// Encodes before opening anything, so an encoding failure leaves the disk alone. The old file may
// be missing; then there is nothing to lock and the save goes on.
int SaveKeyDatabase(const std::string& path, const KeyDatabase& database, const std::string& password) {
    std::string bytes = SerializeKeyDatabase(database, password);
    if (bytes.empty()) return TROKM_ERR_INTERNAL;
    // Writers of one file take turns on the old file's lock; readers hold it shared.
    int old_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (old_fd >= 0) flock(old_fd, LOCK_EX);
    // Placed beside the target because rename works only within one file system. mkostemp fills in
    // the X's in this string, which the rename and unlink below then use.
    std::string temporary = path + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    int status = TROKM_ERR_WRITE;
    if (fd >= 0) {
        bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, bytes);
        close(fd);
        // The rename comes only after the bytes are synced, so the path shows either the old file
        // or the complete new one.
        if (written && rename(temporary.c_str(), path.c_str()) == 0) {
            SyncDirectory(path);
            status = TROKM_OK;
        } else {
            unlink(temporary.c_str());
        }
    }
    if (status != TROKM_OK) Trace("key database \"%s\" could not be written: %s", path.c_str(), std::strerror(errno));
    if (old_fd >= 0) close(old_fd);
    return status;
}

// Unlike a save, this opens the path itself: a rename would replace an existing file, while O_EXCL
// makes the open fail.
int CreateKeyDatabaseFile(const std::string& path, const KeyDatabase& database, const std::string& password) {
    std::string bytes = SerializeKeyDatabase(database, password);
    if (bytes.empty()) return TROKM_ERR_INTERNAL;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST || errno == ELOOP) return TROKM_ERR_DB_EXISTS;
        Trace("key database \"%s\" could not be created: %s", path.c_str(), std::strerror(errno));
        // ENOENT with O_CREAT means that the directory is missing, not the file.
        return errno == ENOENT ? TROKM_ERR_NOT_FOUND : TROKM_ERR_WRITE;
    }
    bool written = WriteAll(fd, bytes);
    close(fd);
    if (!written) {
        // The file was made by this call, so a partly written one is removed and a later attempt
        // does not meet it as an existing database.
        unlink(path.c_str());
        return TROKM_ERR_WRITE;
    }
    SyncDirectory(path);
    return TROKM_OK;
}

}  // namespace trokit
