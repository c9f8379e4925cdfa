// The toolkit form of the session seam: the toolkit's two libraries loaded at
// run time, its entry points resolved by name, one server environment for the
// process and one secure socket per connection.
#include <cstring>
#include <new>

#include "admin/daemon/net/ssl_support.h"
#include "admin/daemon/net/toolkit_entries.h"
#include "admin/daemon/startup/log_text.h"
#include "admin/platform/host/deru_dll.h"
#include "runtime/files/file_io.h"

// Declared by hand here and defined with the key database code; the parameters must stay the same
// as in key_database.h, or the link fails.
bool SSLSupport_GetDefaultKeyLabel(const std::string& path, const std::string& password, std::string& label);

namespace {

constexpr const char* kSslLibrary = "libtro5ssl.so";
constexpr const char* kKeyLibrary = "libtro5km.so";

// The toolkit fills socket through its address. It is null until an open has worked, which is how
// the clean-up code knows whether there is something to close.
struct SessionCell {
    tro_handle socket = nullptr;
};

SessionCell* Cell(unsigned long session) { return reinterpret_cast<SessionCell*>(session); }

enum class Library { KeyManagement, Ssl };

// One row of the wiring table: the name to look up, the library to ask and the place for the
// answer. The slot is untyped because the entry points have different signatures.
struct EntrySlot {
    const char* name;
    Library library;
    void* slot;  // the address of the table's function pointer
};

// Makes the looked-up name and the table field from one token, so the two cannot drift apart. It
// expects a local variable called entries where it is used.
#define DRUNAMD_SLOT(library, name) EntrySlot{#name, Library::library, &entries.name}

bool sslSupport_FindSSLDirectory(std::string& directory) {
    directory = "/usr/lib/";
    return true;
}

bool FileExists(const std::string& path) {
    return FileIO_FileExistsA(reinterpret_cast<const unsigned char*>(path.c_str())) != 0;
}

// File names are appended without a separator, so directory must end in "/"; both libraries have
// to be present.
bool sslSupport_IsPathGoodSSLPath(const std::string& directory) {
    return !directory.empty() && FileExists(directory + kSslLibrary) && FileExists(directory + kKeyLibrary);
}

// Loads one library into handle. On failure error_text, when given, gets the path together with
// the loader's own message.
bool LoadOne(const std::string& path, void*& handle, sstring* error_text) {
    sstring loader_text;
    if (DLL_LoadDLL(sstring(path.c_str()), handle, loader_text)) return true;
    if (error_text != nullptr) {
        const std::string loader_bytes = loader_text.c_str();
        *error_text = FormatLog("Failed to load the dll %s: %s", path.c_str(), loader_bytes.c_str());
    }
    return false;
}

bool sslSupport_LoadSSLDlls(const std::string& directory, sstring* error_text) {
    ToolkitState& t = Toolkit();
    // A library that loaded stays in the process, also when its partner then
    // fails; a later start goes through every step again.
    t.ssl_library = nullptr;
    t.key_library = nullptr;
    void* ssl_library = nullptr;
    void* key_library = nullptr;
    if (!LoadOne(directory + kSslLibrary, ssl_library, error_text)) return false;
    if (!LoadOne(directory + kKeyLibrary, key_library, error_text)) return false;
    // The shared handles are set only once both libraries have loaded, so the state never holds
    // just one of them.
    t.ssl_library = ssl_library;
    t.key_library = key_library;
    return true;
}

// The libraries stay in the process until it ends: sessions of an environment
// that is being closed may still run their code.
bool sslSupport_UnloadSSLDlls() { return true; }

// Looks up each row in its own library and writes the address into the shared table. The first
// name not found ends the work with false, which SSLSupport_Init reports as reason 4. A new entry
// point needs both a table field and a row here, or its pointer is never filled.
bool sslSupport_WireSSLFunctions() {
    ToolkitState& t = Toolkit();
    ToolkitEntries& entries = t.entries;
    const EntrySlot slots[] = {
        DRUNAMD_SLOT(KeyManagement, TROKM_Init),
        DRUNAMD_SLOT(KeyManagement, TROKM_CreateNewKeyDb),
        DRUNAMD_SLOT(KeyManagement, TROKM_OpenKeyDb),
        DRUNAMD_SLOT(KeyManagement, TROKM_CloseKeyDb),
        DRUNAMD_SLOT(KeyManagement, TROKM_GetMaxCryptoKeySize),
        DRUNAMD_SLOT(KeyManagement, TROKM_StoreCACert),
        DRUNAMD_SLOT(KeyManagement, TROKM_CreateNewCertReq),
        DRUNAMD_SLOT(KeyManagement, TROKM_Free),
        DRUNAMD_SLOT(KeyManagement, TROKM_IssueCert),
        DRUNAMD_SLOT(KeyManagement, TROKM_ReceiveCert),
        DRUNAMD_SLOT(KeyManagement, TROKM_DeleteKey),
        DRUNAMD_SLOT(KeyManagement, TROKM_SetDefaultKeyByLabel),
        DRUNAMD_SLOT(KeyManagement, TROKM_InsertKey),
        DRUNAMD_SLOT(KeyManagement, TROKM_ChangeKeyDbPwd),
        DRUNAMD_SLOT(KeyManagement, TROKM_GetDefaultKeyItem),
        DRUNAMD_SLOT(Ssl, tro_environment_open),
        DRUNAMD_SLOT(Ssl, tro_environment_close),
        DRUNAMD_SLOT(Ssl, tro_attribute_set_buffer),
        DRUNAMD_SLOT(Ssl, tro_attribute_set_enum),
        DRUNAMD_SLOT(Ssl, tro_environment_init),
        DRUNAMD_SLOT(Ssl, tro_secure_soc_open),
        DRUNAMD_SLOT(Ssl, tro_attribute_set_numeric_value),
        DRUNAMD_SLOT(Ssl, tro_secure_soc_init),
        DRUNAMD_SLOT(Ssl, tro_secure_soc_close),
        DRUNAMD_SLOT(Ssl, tro_secure_soc_read),
        DRUNAMD_SLOT(Ssl, tro_secure_soc_write),
    };
    for (const EntrySlot& entry : slots) {
        void* library = entry.library == Library::KeyManagement ? t.key_library : t.ssl_library;
        void* address = DLL_GetFunctionPtr(library, sstring(entry.name));
        if (address == nullptr) {
            (void)sslSupport_UnloadSSLDlls();
            return false;
        }
        // Copies the pointer's bytes, because C++ does not guarantee a cast from an object pointer
        // to a function pointer, while POSIX systems let dlsym results be used as either.
        std::memcpy(entry.slot, &address, sizeof address);
    }
    return true;
}

#undef DRUNAMD_SLOT

// Becomes true only when SSLSupport_ConfigureEnvironment succeeds, so sessions need
// SSLSupport_Init first and the key database set after it.
bool SessionsReady() { return Toolkit().fully_initialized; }

}  // namespace

// Built on the first call and shared by the session code and the key database code; the language
// makes that first construction happen once even if threads race for it.
ToolkitState& Toolkit() {
    static ToolkitState state;
    return state;
}

// Works in a fixed order: find the files, load them, resolve the names, start the toolkit, open
// the environment. The initialized flag is set last, so a failed start can be tried again from the
// top. Once started, further calls return true with reason 1 and ignore the directory.
bool SSLSupport_Init(sstring directory, unsigned long* reason, sstring* error_text) {
    if (reason != nullptr) *reason = 1;
    ToolkitState& t = Toolkit();
    if (t.initialized) return true;
    std::string location = directory.getLength() == 0 ? std::string() : std::string(directory.c_str());
    if (location.empty()) (void)sslSupport_FindSSLDirectory(location);
    t.library_directory = location;
    if (!sslSupport_IsPathGoodSSLPath(location)) {
        if (reason != nullptr) *reason = 2;
        return false;
    }
    if (!sslSupport_LoadSSLDlls(location, error_text)) {
        if (reason != nullptr) *reason = 3;
        return false;
    }
    if (!sslSupport_WireSSLFunctions()) {
        if (reason != nullptr) *reason = 4;
        return false;
    }
    // Failures from here on leave reason at 1: the libraries loaded and resolved, but the toolkit
    // itself did not start.
    if (t.entries.TROKM_Init() != 0) return false;
    if (t.entries.tro_environment_open(&t.environment) != 0) return false;
    t.initialized = true;
    return true;
}

// Sets the attributes first and initialises the environment last, since that step works from them.
// The first failing step skips the rest, and its result goes into fully_initialized, which the
// session calls check.
bool SSLSupport_ConfigureEnvironment(const std::string& database_path, const std::string& password) {
    ToolkitState& t = Toolkit();
    const ToolkitEntries& e = t.entries;
    bool ok = e.tro_attribute_set_buffer(t.environment, TRO_ATTR_KEYRING_FILE, database_path.c_str(), 0) == 0;
    ok = ok && e.tro_attribute_set_buffer(t.environment, TRO_ATTR_KEYRING_PASSWORD, password.c_str(), 0) == 0;
    ok = ok && e.tro_attribute_set_enum(t.environment, TRO_ATTR_TLS, TRO_TLS_ON) == 0;
    ok = ok && e.tro_attribute_set_enum(t.environment, TRO_ATTR_SESSION_TYPE, TRO_SESSION_SERVER) == 0;
    // The label is read back from the database rather than passed in, so an existing database and
    // a newly created one take the same way. The name lives on in the shared state.
    ok = ok && SSLSupport_GetDefaultKeyLabel(database_path, password, t.server_label);
    ok = ok && e.tro_attribute_set_buffer(t.environment, TRO_ATTR_CERT_LABEL, t.server_label.c_str(), 0) == 0;
    ok = ok && e.tro_environment_init(t.environment) == 0;
    t.fully_initialized = ok;
    return ok;
}

// Does nothing before a successful start or when called twice. Clearing the flags makes the next
// SSLSupport_Init run every step again and the key database be set anew.
void SSLSupport_Shutdown() {
    ToolkitState& t = Toolkit();
    if (!t.initialized) return;
    if (t.environment != nullptr) (void)t.entries.tro_environment_close(&t.environment);
    t.environment = nullptr;
    (void)sslSupport_UnloadSSLDlls();
    t.initialized = false;
    t.key_db_set = false;
    t.fully_initialized = false;
}

// Opens a secure socket in the shared environment, ties it to the descriptor and then initialises
// it. The handle is given out only when all three steps worked; on failure session is left
// unchanged.
bool SSLSupport_BeginSSLSession(unsigned long socket, unsigned long* session) {
    if (!SessionsReady() || session == nullptr) return false;
    auto* cell = new (std::nothrow) SessionCell;
    if (cell == nullptr) return false;
    const ToolkitEntries& e = Toolkit().entries;
    bool ok = e.tro_secure_soc_open(Toolkit().environment, &cell->socket) == 0;
    ok = ok && e.tro_attribute_set_numeric_value(cell->socket, TRO_ATTR_FD, static_cast<int>(socket)) == 0;
    ok = ok && e.tro_secure_soc_init(cell->socket) == 0;
    if (!ok) {
        // A socket that was opened but failed a later step still has to be closed before its cell
        // is freed.
        if (cell->socket != nullptr) (void)e.tro_secure_soc_close(&cell->socket);
        delete cell;
        return false;
    }
    *session = reinterpret_cast<unsigned long>(cell);
    return true;
}

bool SSLSupport_ReadFromSession(unsigned long session, void* buffer, unsigned long length, unsigned long* count) {
    if (!SessionsReady() || session == 0 || buffer == nullptr || length == 0 || count == nullptr) return false;
    if (Cell(session)->socket == nullptr) return false;
    int got = 0;
    // The toolkit counts in int, so a longer request is cut to the largest int, 2147483647. That
    // is allowed for a read, which may return fewer bytes than asked.
    const int size = length > 0x7FFFFFFFul ? 0x7FFFFFFF : static_cast<int>(length);
    if (Toolkit().entries.tro_secure_soc_read(Cell(session)->socket, buffer, size, &got) != 0) return false;
    *count = static_cast<unsigned long>(got);
    return true;
}

bool SSLSupport_WriteToSession(unsigned long session, void* buffer, unsigned long length, unsigned long* count) {
    if (!SessionsReady() || session == 0 || buffer == nullptr || length == 0 || count == nullptr) return false;
    // A length beyond int is refused here and not cut as in the read, because the call promises to
    // send the whole buffer.
    if (Cell(session)->socket == nullptr || length > 0x7FFFFFFFul) return false;
    int sent = 0;
    if (Toolkit().entries.tro_secure_soc_write(Cell(session)->socket, buffer, static_cast<int>(length), &sent) != 0)
        return false;
    *count = static_cast<unsigned long>(sent);
    return true;
}

// Closes the secure socket before freeing the cell that holds it. The handle is the address of
// that cell, so it must not be used again afterwards.
bool SSLSupport_EndSSLSession(unsigned long session) {
    if (!SessionsReady() || session == 0) return false;
    SessionCell* cell = Cell(session);
    if (cell->socket != nullptr) (void)Toolkit().entries.tro_secure_soc_close(&cell->socket);
    delete cell;
    return true;
}
