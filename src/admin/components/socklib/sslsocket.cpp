// Secure sockets over the security toolkit, loaded at run time.
#include "admin/components/socklib/sslsocket.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "admin/components/socklib/sock.h"

namespace {

// Runs secure sockets on a toolkit whose two libraries are opened on first use and reached through
// a table of function pointers. A session holds one toolkit environment, opened either on the
// caller's key ring or on a temporary key database with a self-signed certificate made here. Each
// secure socket borrows its session and its owning SOCK: it is created, connected over the owner's
// descriptor, then read and written. Secure sockets must be destroyed before their session,
// because they reach the library table through it. Temporary folders are also tracked
// process-wide, so those left over are removed at exit.
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()";
constexpr unsigned kAlphabetSize = sizeof(kAlphabet) - 1;  // 72
static_assert(kAlphabetSize == 72, "the password alphabet has 72 characters");

// Names the certificate when it is created and again when the environment selects it, so both uses
// must stay the same.
constexpr char kTemporaryLabel[] = "KOV SSL";
constexpr char kDatabaseName[] = "ssldb.kdb";
constexpr int kStatusDatabaseExists = 9;
constexpr int kValidDays = 3650;
constexpr int kKeyTypeRsa = 0;
constexpr int kCertificateVersion = 2;
// Enumerated attributes of an environment and their values.
constexpr int kAttributeTls = 404, kTlsOn = 512;
constexpr int kAttributeSessionCache = 407, kSessionCacheOn = 518;
constexpr int kAttributeSessionType = 402, kSessionClient = 507, kSessionServer = 508;
constexpr int kAttributeSslV2 = 401, kSslV2Off = 503;
constexpr int kAttributeKeyRing = 201, kAttributePassword = 202, kAttributeLabel = 203;
constexpr int kAttributeDescriptor = 300;

// One per supported toolkit version. The table is static, so the pointer sslLibraryInit returns
// stays valid for the life of the process.
struct Version {
    SSLLIBTABLE table{};
    std::mutex loading;
    const char* keyManagementName;
    const char* sslName;
};

Version version4{{}, {}, "libtro4km.so", "libtro4ssl.so"};
Version version5{{}, {}, "libtro5km.so", "libtro5ssl.so"};

// The folders of temporary key databases still alive, removed at exit too.
std::mutex folders_lock;
// Guarded by folders_lock, and null until the first temporary folder is made.
std::set<std::string>* live_folders = nullptr;

template <typename Function>
void Resolve(void* library, const char* name, Function*& slot) {
    // A name the library does not export leaves the slot null, so the functions here test a slot
    // before calling through it.
    slot = reinterpret_cast<Function*>(dlsym(library, name));
}

void ResolveAll(SSLLIBTABLE& table) {
    void* km = table.keyManagement;
    void* ssl = table.ssl;
    Resolve(km, "TROKM_Init", table.TROKM_Init);
    Resolve(km, "TROKM_Malloc", table.TROKM_Malloc);
    Resolve(km, "TROKM_Free", table.TROKM_Free);
    Resolve(km, "TROKM_InitDNItem", table.TROKM_InitDNItem);
    Resolve(km, "TROKM_CreateSelfSignedCert", table.TROKM_CreateSelfSignedCert);
    Resolve(km, "TROKM_GetMaxCryptoKeySize", table.TROKM_GetMaxCryptoKeySize);
    Resolve(km, "TROKM_CreateNewKeyDb", table.TROKM_CreateNewKeyDb);
    Resolve(km, "TROKM_RemoveKeyDb", table.TROKM_RemoveKeyDb);
    Resolve(km, "TROKM_CloseKeyDb", table.TROKM_CloseKeyDb);
    Resolve(ssl, "tro_environment_open", table.tro_environment_open);
    Resolve(ssl, "tro_environment_close", table.tro_environment_close);
    Resolve(ssl, "tro_attribute_set_buffer", table.tro_attribute_set_buffer);
    Resolve(ssl, "tro_attribute_set_enum", table.tro_attribute_set_enum);
    Resolve(ssl, "tro_environment_init", table.tro_environment_init);
    Resolve(ssl, "tro_secure_soc_read", table.tro_secure_soc_read);
    Resolve(ssl, "tro_secure_soc_write", table.tro_secure_soc_write);
    Resolve(ssl, "tro_secure_soc_open", table.tro_secure_soc_open);
    Resolve(ssl, "tro_attribute_set_numeric_value", table.tro_attribute_set_numeric_value);
    Resolve(ssl, "tro_secure_soc_init", table.tro_secure_soc_init);
    Resolve(ssl, "tro_secure_soc_close", table.tro_secure_soc_close);
}

// A status for an entry point the loaded toolkit does not export.
constexpr int kMissingEntry = -1;

// Text that is too long is refused whole and out stays as it was. The target must hold
// SSL_TEXT_MAX + 1 bytes.
bool CopyText(char* out, const char* text) {
    const std::size_t length = std::strlen(text);
    if (length > SSL_TEXT_MAX) return false;
    std::memcpy(out, text, length + 1);
    return true;
}

// Handles one level only: unlink does not remove subfolders, and rmdir succeeds only on an empty
// folder. Errors are ignored because this is cleanup.
void RemoveFolder(const std::string& folder) {
    if (DIR* directory = opendir(folder.c_str())) {
        while (dirent* entry = readdir(directory)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            (void)unlink((folder + "/" + entry->d_name).c_str());
        }
        closedir(directory);
    }
    (void)rmdir(folder.c_str());
}

// Covers sessions that were never destroyed before the process ended.
void RemoveLiveFoldersAtExit() {
    std::lock_guard<std::mutex> guard(folders_lock);
    if (live_folders == nullptr) return;
    for (const std::string& folder : *live_folders) RemoveFolder(folder);
    live_folders->clear();
}

void RememberFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(folders_lock);
    // The set and the exit handler are set up together, so the handler is registered just once.
    if (live_folders == nullptr) {
        live_folders = new std::set<std::string>();  // lives to the exit handler
        std::atexit(&RemoveLiveFoldersAtExit);
    }
    live_folders->insert(folder);
}

void ForgetFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(folders_lock);
    if (live_folders != nullptr) live_folders->erase(folder);
}

// A private folder (0700) for the temporary key database, and the database's path in it.
bool MakeTemporaryPath(SSLSESSIONENV* session) {
    // An unset or empty TMPDIR falls back to /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/ssldbXXXXXX";
    // Leaves room for the slash, the database name and the terminator. The two copies below
    // therefore fit, which is why their results are ignored.
    if (pattern.size() + sizeof(kDatabaseName) + 1 > SSL_TEXT_MAX) pattern = "/tmp/ssldbXXXXXX";
    // mkdtemp replaces the X characters in place, so from here on pattern holds the real folder
    // name.
    if (mkdtemp(pattern.data()) == nullptr) return false;
    // Recorded as soon as the folder exists, so it is removed at exit even if a later step fails
    // and the session is never destroyed.
    RememberFolder(pattern);
    (void)CopyText(session->temporaryFolder, pattern.c_str());
    (void)CopyText(session->keyRing, (pattern + "/" + kDatabaseName).c_str());
    return true;
}

unsigned RandomValue() {
    unsigned value = 0;
    // An interrupted or short read starts over, so a partly filled value is not returned.
    for (;;) {
        const ssize_t got = getrandom(&value, sizeof(value), 0);
        if (got == static_cast<ssize_t>(sizeof(value))) return value;
        if (got == -1 && errno != EINTR) return static_cast<unsigned>(std::rand());
    }
}

// Prefers the toolkit's own removal and falls back to unlink when that entry point is not
// available. An empty path means there is no database to remove.
void RemoveDatabase(SSLSESSIONENV* session) {
    if (session->keyRing[0] == '\0') return;
    SSLLIBTABLE* library = session->library;
    if (library != nullptr && library->TROKM_RemoveKeyDb != nullptr)
        (void)library->TROKM_RemoveKeyDb(session->keyRing);
    else
        (void)unlink(session->keyRing);
}

// Returns 0 on success. Any other value means failure, whether it is a toolkit status or
// kMissingEntry, which also stands for a failed allocation.
int MakeCertificate(SSLLIBTABLE* library, TROKM_DB database, int key_size) {
    if (library->TROKM_Malloc == nullptr || library->TROKM_InitDNItem == nullptr ||
        library->TROKM_CreateSelfSignedCert == nullptr)
        return kMissingEntry;
    // Allocated by the toolkit because TROKM_Free releases it below.
    auto* item = static_cast<TROKM_DN_ITEM*>(library->TROKM_Malloc(sizeof(TROKM_DN_ITEM)));
    if (item == nullptr) return kMissingEntry;
    int status = library->TROKM_InitDNItem(&item);
    if (status == 0) {
        item->commonName = const_cast<char*>("OMBU Self-Signed Certificate");
        item->organization = const_cast<char*>("KOV Network");
        item->organizationalUnit = const_cast<char*>("KOV");
        item->country = const_cast<char*>("US");
        status = library->TROKM_CreateSelfSignedCert(database, kTemporaryLabel, kKeyTypeRsa, kCertificateVersion,
                                                     key_size, item, kValidDays, 0, 1);
    }
    // Reached on success and on failure alike, so the item is released either way.
    if (library->TROKM_Free != nullptr) library->TROKM_Free(item);
    return status;
}

}  // namespace

extern "C" {

SSLLIBTABLE* sslLibraryInit(int version) {
    // Versions other than 4 and 5 have no libraries here and give null.
    Version* chosen = version == 4 ? &version4 : version == 5 ? &version5 : nullptr;
    if (chosen == nullptr) return nullptr;
    // Held through the whole load, so threads arriving together load and initialise the toolkit
    // once; the later ones find the filled table.
    std::lock_guard<std::mutex> guard(chosen->loading);
    SSLLIBTABLE& table = chosen->table;
    // A non-null TROKM_Init marks the table as loaded, which is why a failed initialisation must
    // clear it.
    if (table.TROKM_Init != nullptr) return &table;
    void* km = dlopen(chosen->keyManagementName, RTLD_NOW);
    if (km == nullptr) return nullptr;
    void* ssl = dlopen(chosen->sslName, RTLD_NOW);
    if (ssl == nullptr) {
        dlclose(km);
        return nullptr;
    }
    table.keyManagement = km;
    table.ssl = ssl;
    ResolveAll(table);
    if (table.TROKM_Init != nullptr && table.TROKM_Init() != 0) {
        // a later call tries again from the start
        table = SSLLIBTABLE{};
        // The table is already cleared, so no pointer into the unloaded libraries remains in it.
        dlclose(ssl);
        dlclose(km);
        return nullptr;
    }
    return table.TROKM_Init != nullptr ? &table : nullptr;
}

// Uses the caller's key ring only when path, password and label are all given. If even one is
// null, the other two are ignored and a temporary database is built. The result is null on
// failure; otherwise the caller releases it with sslSessionDestroy.
SSLSESSIONENV* sslSessionCreate(int isServer, int version, const char* keyRing, const char* password,
                                const char* label) {
    SSLLIBTABLE* library = sslLibraryInit(version);
    if (library == nullptr) return nullptr;
    auto* session = static_cast<SSLSESSIONENV*>(std::calloc(1, sizeof(SSLSESSIONENV)));
    if (session == nullptr) return nullptr;
    session->isServer = isServer;
    session->version = version;
    session->library = library;
    bool ready = false;
    if (keyRing != nullptr && password != nullptr && label != nullptr) {
        // The chain stops at the first text that is too long, so an environment is not opened with
        // incomplete settings.
        ready = CopyText(session->keyRing, keyRing) && CopyText(session->password, password) &&
                CopyText(session->label, label) && sslSessionOpen(session) != 0;
    } else {
        // Building comes first because it fills in the key ring path, password and label that
        // opening passes to the toolkit.
        ready = sslSessionBuild(session) != 0 && sslSessionOpen(session) != 0;
    }
    if (ready) return session;
    // Works on a half-built session: calloc zeroed it, so steps that were not reached look like
    // nothing to undo.
    sslSessionDestroy(session);
    return nullptr;
}

// Accepts null. The environment is closed before its key database is removed, and the memory is
// freed last.
void sslSessionDestroy(SSLSESSIONENV* session) {
    if (session == nullptr) return;
    SSLLIBTABLE* library = session->library;
    if (session->environment != nullptr && library != nullptr && library->tro_environment_close != nullptr)
        (void)library->tro_environment_close(&session->environment);
    // Only a database made here is deleted; a key ring named by the caller stays on disk.
    if (session->temporary != 0) RemoveDatabase(session);
    if (session->temporaryFolder[0] != '\0') {
        RemoveFolder(session->temporaryFolder);
        // Forgotten only after removal, so an exit in between still finds the folder in the set.
        ForgetFolder(session->temporaryFolder);
    }
    // the password never outlives the session in memory
    explicit_bzero(session->password, sizeof(session->password));
    std::free(session);
}

// Writes 8 to 15 characters and a terminator, so out needs 16 bytes. A random value of 13 gives 8
// + 13 % 8 = 13 characters; a value of 73 picks index 1, the letter b.
void getRandomString(char* out) {
    const unsigned length = 8 + RandomValue() % 8;
    for (unsigned index = 0; index < length; ++index) out[index] = kAlphabet[RandomValue() % kAlphabetSize];
    out[length] = '\0';
}

// Makes the folder, the password, the key database and its certificate, in that order. On failure
// it returns 0 and leaves the remains to sslSessionDestroy.
int sslSessionBuild(SSLSESSIONENV* session) {
    SSLLIBTABLE* library = session->library;
    if (library == nullptr || !MakeTemporaryPath(session)) return 0;
    getRandomString(session->password);
    (void)CopyText(session->label, kTemporaryLabel);
    // Set before the database is created, so a failure in any later step still gets it removed.
    session->temporary = 1;
    if (library->TROKM_GetMaxCryptoKeySize == nullptr || library->TROKM_CreateNewKeyDb == nullptr) return 0;
    int key_size = library->TROKM_GetMaxCryptoKeySize(1);
    // A reported maximum of 2048 gives 1024, while 512 stays 512.
    if (key_size > 512) key_size = 1024;
    TROKM_DB database = 0;
    int status = library->TROKM_CreateNewKeyDb(session->keyRing, session->password, 0, &database);
    // An existing database is removed and creation is tried once more; a second failure ends the
    // build.
    if (status == kStatusDatabaseExists) {
        RemoveDatabase(session);
        status = library->TROKM_CreateNewKeyDb(session->keyRing, session->password, 0, &database);
    }
    if (status != 0) return 0;
    status = MakeCertificate(library, database, key_size);
    // Closed whether or not the certificate was made, and before sslSessionOpen points an
    // environment at the same file.
    if (library->TROKM_CloseKeyDb != nullptr) (void)library->TROKM_CloseKeyDb(database);
    return status == 0 ? 1 : 0;
}

// Opens the environment, sets its attributes and only then initialises it. A failure part way
// leaves the handle in the session, where sslSessionDestroy closes it.
int sslSessionOpen(SSLSESSIONENV* session) {
    SSLLIBTABLE* library = session->library;
    if (library == nullptr || library->tro_environment_open == nullptr || library->tro_attribute_set_buffer == nullptr ||
        library->tro_attribute_set_enum == nullptr || library->tro_environment_init == nullptr)
        return 0;
    if (library->tro_environment_open(&session->environment) != 0) return 0;
    const struct {
        int id;
        const char* text;
    } texts[] = {{kAttributeKeyRing, session->keyRing},
                 {kAttributePassword, session->password},
                 {kAttributeLabel, session->label}};
    for (const auto& text : texts)
        if (library->tro_attribute_set_buffer(session->environment, text.id, text.text, 0) != 0) return 0;
    // Only isServer equal to 1 selects the server role; any other value, even another non-zero
    // one, makes a client.
    const struct {
        int id;
        int value;
    } enums[] = {{kAttributeTls, kTlsOn},
                 {kAttributeSessionCache, kSessionCacheOn},
                 {kAttributeSessionType, session->isServer == 1 ? kSessionServer : kSessionClient},
                 {kAttributeSslV2, kSslV2Off}};
    for (const auto& attribute : enums)
        if (library->tro_attribute_set_enum(session->environment, attribute.id, attribute.value) != 0) return 0;
    return library->tro_environment_init(session->environment) == 0 ? 1 : 0;
}

// Only allocates the record; the toolkit handle stays null until sslsockConnect. Owner and session
// are borrowed and must outlive it. A null result means there is no open environment or no memory.
SSLSOCK* sslsockCreate(SOCK* owner, SSLSESSIONENV* session) {
    if (session == nullptr || session->environment == nullptr) return nullptr;
    auto* secure = static_cast<SSLSOCK*>(std::calloc(1, sizeof(SSLSOCK)));
    if (secure == nullptr) return nullptr;
    secure->session = session;
    secure->owner = owner;
    return secure;
}

// Accepts null. The session is read here, so it must still exist. The descriptor belongs to the
// owner and is not closed by this function.
void sslsockDestroy(SSLSOCK* secure) {
    if (secure == nullptr) return;
    SSLLIBTABLE* library = secure->session->library;
    if (secure->handle != nullptr && library->tro_secure_soc_close != nullptr)
        (void)library->tro_secure_soc_close(&secure->handle);
    std::free(secure);
}

// Serves clients and servers alike, since the role comes from the session's environment. Returns 1
// on success, or 0 with the status kept in lastError.
int sslsockConnect(SSLSOCK* secure) {
    SSLLIBTABLE* library = secure->session->library;
    if (library->tro_secure_soc_open == nullptr || library->tro_attribute_set_numeric_value == nullptr ||
        library->tro_secure_soc_init == nullptr) {
        secure->lastError = kMissingEntry;
        return 0;
    }
    // A handle left by an earlier call is reused, so a repeated connect does not open a second
    // one.
    int status = secure->handle != nullptr ? 0 : library->tro_secure_soc_open(secure->session->environment, &secure->handle);
    // The descriptor is fetched from the owner on each call and must be set before the handle is
    // initialised.
    if (status == 0)
        status = library->tro_attribute_set_numeric_value(secure->handle, kAttributeDescriptor, sockGetFD(secure->owner));
    if (status == 0) status = library->tro_secure_soc_init(secure->handle);
    if (status == 0) return 1;
    secure->lastError = status;
    return 0;
}

int sslsockWrite(SSLSOCK* secure, const char* data, int length) {
    SSLLIBTABLE* library = secure->session->library;
    // Without a handle the result is 0 and lastError does not change.
    if (secure->handle == nullptr || library->tro_secure_soc_write == nullptr) return 0;
    int count = 0;
    const int status = library->tro_secure_soc_write(secure->handle, data, length, &count);
    if (status == 0) return count;
    secure->lastError = status;
    // A failed write also gives 0, unlike a failed read, so lastError holds the reason.
    return 0;
}

int sslsockRead(SSLSOCK* secure, char* buffer, int size) {
    SSLLIBTABLE* library = secure->session->library;
    if (secure->handle == nullptr || library->tro_secure_soc_read == nullptr) return 0;
    int count = 0;
    const int status = library->tro_secure_soc_read(secure->handle, buffer, size, &count);
    if (status == 0) return count;
    secure->lastError = status;
    // -1 sets a failure apart from a read of 0 bytes, which is also the answer when there is no
    // handle.
    return -1;
}

// The value is a toolkit status or kMissingEntry, not an errno. A later success does not reset it,
// so read it only after a failure.
int sslsockGetLastError(SSLSOCK* secure) { return secure->lastError; }

}  // extern "C"
