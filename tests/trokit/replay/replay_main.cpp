// trokit-replay: makes the toolkit calls of each of its callers, loaded as
// that caller loads it, with the values the callers pass, and prints one
// line per step ("name status ..."). The tests start it beside real peers.
//   c1-load    the socket library's loading of one version
//   c1-serve   the socket library's temporary key database and server session
//   c2-createdb, c2-serve, c2-setpass   the daemon's key database and sessions
//   c3-server, c3-client   the web library's environments and handshakes
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "caller_loading.h"
#include "loopback_server.h"

using namespace replay;

namespace {

// Keeps lines whole: connection handlers print from their own threads, and one line takes several
// stdio calls.
std::mutex say_mutex;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes after each line, so a test reading through a pipe sees a step when it happens and not
// when the buffer fills.
void Say(const char* format, ...) {
    std::lock_guard lock(say_mutex);
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::putchar('\n');
    std::fflush(stdout);
}

using Options = std::map<std::string, std::string>;

// The fallback covers only an absent option; one given with an empty value comes back empty. The
// result is a copy, so its c_str() must not outlive the full expression unless the string is kept.
std::string Get(const Options& options, const std::string& name, const std::string& fallback = "") {
    auto found = options.find(name);
    return found == options.end() ? fallback : found->second;
}

// Absent and empty both give the fallback. Text that is no number becomes 0 through atoi, so a
// count of "abc" means no connections or rounds at all.
int Number(const Options& options, const std::string& name, int fallback) {
    auto text = Get(options, name);
    return text.empty() ? fallback : std::atoi(text.c_str());
}

// A file that cannot be opened gives an empty string, so the failure first shows in the toolkit
// call that receives the zero length.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The socket library's password alphabet (72 characters), from getrandom.
std::string RandomPassword() {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()";
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) std::abort();
    std::string password;
    // The first byte picks the length, the following ones a character each. With bytes[0] = 23, 23
    // % 8 = 7 makes 15 characters from bytes[1] to bytes[15], the last byte there is; the array
    // must grow if the length range does.
    for (int i = 0; i < 8 + bytes[0] % 8; ++i) password += kAlphabet[bytes[i + 1] % 72];
    return password;
}

// Sends back what it reads until the peer ends the stream, which is status 0 with count 0 and
// prints nothing. The handle stays with the calling handler, which closes it on both outcomes.
void Echo(const Toolkit& t, tro_handle soc) {
    char buffer[16384];
    for (;;) {
        int count = 0;
        int status = t.tro_secure_soc_read(soc, buffer, sizeof buffer, &count);
        if (status != 0 || count == 0) {
            if (status != 0) Say("read %d", status);
            return;
        }
        int written = 0;
        status = t.tro_secure_soc_write(soc, buffer, count, &written);
        // A short write ends the session too, so the printed status can be 0 here.
        if (status != 0 || written != count) {
            Say("write %d", status);
            return;
        }
    }
}

// ---------------------------------------------------------------- socket library
int C1Serve(const Options& options) {
    // Runs in two halves joined by the path, the password and the label "KOV SSL": first a key
    // database with one self-signed certificate is made and closed, then an environment is opened
    // on that file. The random password lives only in this process, so the database is removed
    // again at the end.
    Toolkit t;
    LoadResult loaded = LoadLikeSockets(Number(options, "version", 5), &t);
    Say("load %d %s", loaded.ok ? 1 : 0, loaded.text.c_str());
    if (!loaded.ok) return 1;
    std::string db = Get(options, "db");
    if (db.empty()) {
        // The socket library's temporary name, in a private folder rather than a guessable /tmp name.
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the six X characters in place, which is why it gets the string's own
        // buffer, and creates the folder for its owner alone.
        std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ssldbXXXXXX";
        if (mkdtemp(folder.data()) == nullptr) return 1;
        db = folder + "/ssldb";
    }
    Say("db %s", db.c_str());
    std::string password = RandomPassword();
    int maximum = t.TROKM_GetMaxCryptoKeySize(1);
    // Caps the size at 1024: a maximum of 4096 gives 1024, a maximum of 512 stays 512.
    int key_size = maximum > 512 ? 1024 : maximum;
    TROKM_DB handle = 0;
    int status = t.TROKM_CreateNewKeyDb(db.c_str(), password.c_str(), 0, &handle);
    Say("create %d", status);
    // Status 9 is the one failure that gets a second try: whatever is at the path is removed and
    // creation repeated once. Other codes go straight to the check below.
    if (status == 9) {
        Say("remove %d", t.TROKM_RemoveKeyDb(db.c_str()));
        status = t.TROKM_CreateNewKeyDb(db.c_str(), password.c_str(), 0, &handle);
        Say("create %d", status);
    }
    if (status != 0) return 1;
    // The item comes from the toolkit's allocator and goes back through TROKM_Free. Its fields
    // point at string literals, so nothing but the item itself is released.
    auto* item = static_cast<TROKM_DN_ITEM*>(t.TROKM_Malloc(sizeof(TROKM_DN_ITEM)));
    t.TROKM_InitDNItem(&item);
    item->commonName = const_cast<char*>("OMBU Self-Signed Certificate");
    item->organization = const_cast<char*>("KOV Network");
    item->organizationalUnit = const_cast<char*>("KOV");
    item->country = const_cast<char*>("US");
    status = t.TROKM_CreateSelfSignedCert(handle, "KOV SSL", 0, 2, key_size, item, 3650, 0, 1);
    Say("selfsigned %d", status);
    t.TROKM_Free(item);
    // Closed before the status check, so a failed certificate leaves no open handle, and before
    // the environment below is pointed at the same path.
    t.TROKM_CloseKeyDb(handle);
    if (status != 0) return 1;

    tro_handle env = nullptr;
    bool server = Get(options, "role", "server") == "server";
    // From here status keeps the first failure: each step runs only after a 0, so the "init" line
    // shows the code of whichever step failed, not just that of tro_environment_init.
    status = t.tro_environment_open(&env);
    if (status == 0) status = t.tro_attribute_set_buffer(env, 201, db.c_str(), 0);
    if (status == 0) status = t.tro_attribute_set_buffer(env, 202, password.c_str(), 0);
    if (status == 0) status = t.tro_attribute_set_buffer(env, 203, "KOV SSL", 0);
    if (status == 0) status = t.tro_attribute_set_enum(env, 404, 512);
    if (status == 0) status = t.tro_attribute_set_enum(env, 407, 518);
    // Any role other than "server" selects 507, the value C3Client sets on its sockets.
    if (status == 0) status = t.tro_attribute_set_enum(env, 402, server ? 508 : 507);
    if (status == 0) status = t.tro_attribute_set_enum(env, 401, 503);
    if (status == 0) status = t.tro_environment_init(env);
    Say("init %d", status);
    if (status == 0) {
        // Handlers run at the same time on separate threads and share env and the table; soc and
        // fd belong to one connection.
        ServeConnections(Number(options, "connections", 1), [&](int fd) {
            tro_handle soc = nullptr;
            int step = t.tro_secure_soc_open(env, &soc);
            if (step == 0) step = t.tro_attribute_set_numeric_value(soc, 300, fd);
            if (step == 0) step = t.tro_secure_soc_init(soc);
            Say("handshake %d", step);
            if (step == 0) Echo(t, soc);
            // The session goes first and the descriptor second, because closing a TLS session may
            // still send a closing alert through fd.
            if (soc != nullptr) t.tro_secure_soc_close(&soc);
            close(fd);
        });
    }
    if (env != nullptr) t.tro_environment_close(&env);
    Say("removed %d", t.TROKM_RemoveKeyDb(db.c_str()));
    // Asks the file system instead of relying on the status of the removal; 1 means the file is
    // still there.
    Say("exists %d", access(db.c_str(), F_OK) == 0 ? 1 : 0);
    // Only a folder made above is removed: "/tmp/ssldbAb12Cd/ssldb" is cut at the last slash to
    // "/tmp/ssldbAb12Cd". rmdir takes empty folders only, so a leftover file keeps it in place.
    if (Get(options, "db").empty()) rmdir(db.substr(0, db.rfind('/')).c_str());
    // The exit code covers the set-up; a failed handshake shows in its printed line alone.
    return status == 0 ? 0 : 1;
}

// Loads one version as the socket library does; "same 1" when the v4 and v5
// tables share one instance of the code.
int C1Load(const Options& options) {
    int version = Number(options, "version", 5);
    Toolkit t;
    LoadResult loaded = LoadLikeSockets(version, &t);
    Say("load %d resolved %d %s", loaded.ok ? 1 : 0, loaded.resolved, loaded.text.c_str());
    if (loaded.ok && version == 4) {
        Toolkit five;
        LoadResult again = LoadLikeSockets(5, &five);
        // Equal addresses mean both lookups ended in the same mapped library. The second table is
        // separate, so the first stays as version 4 filled it.
        Say("same %d", again.ok && five.tro_environment_open == t.tro_environment_open ? 1 : 0);
    }
    return loaded.ok ? 0 : 1;
}

// ---------------------------------------------------------------- daemon
constexpr const char* kIssuerLabel = "KOVEZQ";
// The CA certificate enters the database twice: with its private key under kIssuerLabel, only long
// enough to sign, and later without the key under this label.
constexpr const char* kTrustedLabel = "KOV Quendil Server Administration";

// Shared start of the daemon modes. The environment is opened but not initialised; C2Serve alone
// goes on to set attributes and initialise it.
bool LoadDaemon(const Options& options, Toolkit* t, tro_handle* env) {
    LoadResult loaded = LoadLikeDaemon(Get(options, "libdir", "/usr/lib/"), t);
    Say("load %d reason %d %s", loaded.ok ? 1 : 0, loaded.reason, loaded.text.c_str());
    if (!loaded.ok) return false;
    int status = t->tro_environment_open(env);
    Say("environment %d", status);
    return status == 0;
}

// Builds the daemon's database under the initial password: insert the CA with its key, request a
// certificate, sign it with the CA, receive it, make it the default, delete the CA key, store the
// CA certificate alone. The switch to the final password comes last. C2Serve later finds the
// certificate through the default key, not through a label passed between runs.
int C2CreateDb(const Options& options) {
    Toolkit t;
    tro_handle env = nullptr;
    if (!LoadDaemon(options, &t, &env)) return 1;
    // Joined without a separator, so dir must end in a slash: "/tmp/x/" gives "/tmp/x/amd.kdb".
    std::string path = Get(options, "dir") + "amd.kdb";
    std::string initial = Get(options, "initial", "pelku");
    std::string password = Get(options, "password");
    std::string ca_cert = ReadFile(Get(options, "ca-cert"));
    std::string ca_key = ReadFile(Get(options, "ca-key"));
    TROKM_DB handle = 0;
    int status = t.TROKM_CreateNewKeyDb(path.c_str(), initial.c_str(), 0, &handle);
    Say("CreateNewKeyDb %d", status);
    if (status != 0) return 1;

    // Both pointers look into ca_cert and ca_key, which must stay unchanged until StoreCACert has
    // run.
    auto* cert_bytes = reinterpret_cast<const unsigned char*>(ca_cert.data());
    auto* key_bytes = reinterpret_cast<const unsigned char*>(ca_key.data());
    // Kept apart from status, because the clean-up below must know whether the CA key went in even
    // when a later step fails.
    int inserted = t.TROKM_InsertKey(handle, kIssuerLabel, static_cast<int>(ca_cert.size()), cert_bytes,
                                     static_cast<int>(ca_key.size()), key_bytes, 1, 0);
    Say("InsertKey %d", inserted);
    int maximum = t.TROKM_GetMaxCryptoKeySize(1);
    std::srand(static_cast<unsigned>(time(nullptr)));
    // Seconds and a random number are appended as text, so labels differ between runs: 1700000000
    // and 42 give "EZQK170000000042". The same string must reach both the request and
    // SetDefaultKeyByLabel.
    std::string label = "EZQK" + std::to_string(time(nullptr)) + std::to_string(std::rand());
    // Passed below as a TROKM_DN_ITEM, so a string's position decides which field it fills.
    // Entries must not be moved or dropped.
    const char* subject[13] = {"KOV Quendil Server Admin Daemon", nullptr, "KOV", "", "", "", "USA", "", "", "", "",
                               nullptr, nullptr};
    unsigned char* request = nullptr;
    int request_length = 0;
    unsigned char* cert = nullptr;
    int cert_length = 0;
    status = inserted;
    if (status == 0) {
        // The smaller of the toolkit's maximum and 1024: 4096 gives 1024, 512 gives 512.
        status = t.TROKM_CreateNewCertReq(handle, label.c_str(), maximum < 1024 ? maximum : 1024,
                                          reinterpret_cast<const TROKM_DN_ITEM*>(subject), 0, &request,
                                          &request_length);
        Say("CreateNewCertReq %d", status);
    }
    if (status == 0) {
        status = t.TROKM_IssueCert(handle, request, request_length, kIssuerLabel, 2, "0xDAED0010", 1460, 0, 0, &cert,
                                   &cert_length);
        Say("IssueCert %d", status);
    }
    // The assignment sits inside the argument, so the printed value is also the one that decides
    // whether the next steps run.
    if (status == 0) Say("ReceiveCert %d", status = t.TROKM_ReceiveCert(handle, cert, cert_length, 1));
    if (status == 0) Say("SetDefaultKeyByLabel %d", status = t.TROKM_SetDefaultKeyByLabel(handle, label.c_str()));
    // Tests inserted, not status: the CA's private key is to leave the database even when the
    // request or the signing failed.
    if (inserted == 0) Say("DeleteKey %d", t.TROKM_DeleteKey(handle, kIssuerLabel));
    // Both buffers were filled in by the toolkit and go back to it. A step that was skipped leaves
    // its pointer null.
    if (cert != nullptr) t.TROKM_Free(cert);
    if (request != nullptr) t.TROKM_Free(request);
    if (status == 0) {
        status = t.TROKM_StoreCACert(handle, cert_bytes, static_cast<int>(ca_cert.size()), kTrustedLabel);
        Say("StoreCACert %d", status);
    }
    Say("CloseKeyDb %d", t.TROKM_CloseKeyDb(handle));
    // The password change takes the path, not the handle, so it follows the close. Equal passwords
    // need no change and print no line.
    if (status == 0 && password != initial) {
        status = t.TROKM_ChangeKeyDbPwd(path.c_str(), initial.c_str(), password.c_str(), 0);
        Say("ChangeKeyDbPwd %d", status);
    }
    Say("label %s", label.c_str());
    return status == 0 ? 0 : 1;
}

int C2Serve(const Options& options) {
    Toolkit t;
    tro_handle env = nullptr;
    if (!LoadDaemon(options, &t, &env)) return 1;
    std::string path = Get(options, "dir") + "amd.kdb";
    std::string password = Get(options, "password");
    TROKM_DB handle = 0;
    // This open only proves that path and password fit; the default key is read through a second
    // open.
    int status = t.TROKM_OpenKeyDb(path.c_str(), password.c_str(), &handle);
    Say("OpenKeyDb %d", status);
    if (status != 0) return 1;
    t.TROKM_CloseKeyDb(handle);
    t.TROKM_OpenKeyDb(path.c_str(), password.c_str(), &handle);
    TROKM_KEY_ITEM* item = nullptr;
    status = t.TROKM_GetDefaultKeyItem(handle, &item);
    Say("GetDefaultKeyItem %d", status);
    t.TROKM_CloseKeyDb(handle);
    if (status != 0) return 1;
    // Copied before TROKM_Free, since the item must not be read afterwards.
    std::string label = item->label;
    t.TROKM_Free(item);
    Say("label %s", label.c_str());

    status = t.tro_attribute_set_buffer(env, 201, path.c_str(), 0);
    if (status == 0) status = t.tro_attribute_set_buffer(env, 202, password.c_str(), 0);
    if (status == 0) status = t.tro_attribute_set_enum(env, 404, 512);
    if (status == 0) status = t.tro_attribute_set_enum(env, 402, 508);
    // Hands the environment the label just read from the database, where C1Serve uses its fixed
    // one.
    if (status == 0) status = t.tro_attribute_set_buffer(env, 203, label.c_str(), 0);
    if (status == 0) status = t.tro_environment_init(env);
    Say("init %d", status);
    if (status != 0) return 1;
    ServeConnections(Number(options, "connections", 1), [&](int fd) {
        tro_handle soc = nullptr;
        int step = t.tro_secure_soc_open(env, &soc);
        if (step == 0) step = t.tro_attribute_set_numeric_value(soc, 300, fd);
        if (step == 0) step = t.tro_secure_soc_init(soc);
        Say("handshake %d", step);
        // The daemon reads its request head one byte at a time.
        std::string head;
        char byte = 0;
        int count = 0;
        // Stops at the blank line, at a failed read or at the end of the stream, and never starts
        // after a failed handshake. "GET / HTTP/1.0" with its blank line is 18 characters and
        // takes 18 reads.
        while (step == 0 && head.find("\r\n\r\n") == std::string::npos &&
               t.tro_secure_soc_read(soc, &byte, 1, &count) == 0 && count == 1)
            head += byte;
        // Tested again because the loop can also end early: an incomplete head gets no answer and
        // prints no "answer" line.
        if (head.find("\r\n\r\n") != std::string::npos) {
            static const char kAnswer[] = "HTTP/1.1 200 daemon-response-msg\r\n\r\n";
            int written = 0;
            // One less than the array size, so the string's closing NUL is not sent.
            Say("answer %d", t.tro_secure_soc_write(soc, kAnswer, sizeof kAnswer - 1, &written));
        }
        if (soc != nullptr) t.tro_secure_soc_close(&soc);
        close(fd);
    });
    t.tro_environment_close(&env);
    return 0;
}

int C2SetPass(const Options& options) {
    Toolkit t;
    tro_handle env = nullptr;
    if (!LoadDaemon(options, &t, &env)) return 1;
    std::string path = Get(options, "dir") + "amd.kdb";
    TROKM_DB handle = 0;
    int status = t.TROKM_OpenKeyDb(path.c_str(), Get(options, "old").c_str(), &handle);
    Say("OpenKeyDb %d", status);
    if (status == 0) t.TROKM_CloseKeyDb(handle);
    // Runs whatever the open above returned, so with a wrong old password both statuses are
    // printed. This call alone sets the exit code.
    status = t.TROKM_ChangeKeyDbPwd(path.c_str(), Get(options, "old").c_str(), Get(options, "new").c_str(), 0);
    Say("ChangeKeyDbPwd %d", status);
    return status == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- web library
int SendHook(int fd, const void* data, int length) {
    // With MSG_NOSIGNAL a peer that has gone away gives an error return; without it SIGPIPE would
    // end the whole process.
    return static_cast<int>(send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL));
}

int BlockingHook(int fd, int option) {
    // Both accepted options lead to the same result, a descriptor with O_NONBLOCK cleared and its
    // other flags kept; any other option is refused with -1.
    if (option != 900 && option != 901) return -1;
    int flags = fcntl(fd, F_GETFL);
    return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? 0 : -1;
}

// The first match wins and no match gives "". The pointer leads into the toolkit's list, so it
// must not be kept longer than the list.
const char* TextOf(const tro_cert_element* list, int count, int kind) {
    for (int i = 0; i < count; ++i)
        if (list[i].kind == kind) return list[i].value;
    return "";
}

// Sets the attributes before tro_environment_init. An option that is absent or empty is not passed
// on at all, and the first failing step is the one reported.
int C3Environment(const Toolkit& t, const Options& options, tro_handle* env) {
    int status = t.tro_environment_open(env);
    if (status == 0) status = t.tro_attribute_set_enum(*env, 404, Get(options, "tls") == "off" ? 511 : 512);
    if (status == 0 && !Get(options, "keyring").empty())
        status = t.tro_attribute_set_buffer(*env, 201, Get(options, "keyring").c_str(), 0);
    if (status == 0 && !Get(options, "stash").empty())
        status = t.tro_attribute_set_buffer(*env, 204, Get(options, "stash").c_str(), 0);
    if (status == 0 && !Get(options, "v2").empty())
        status = t.tro_attribute_set_buffer(*env, 205, Get(options, "v2").c_str(), 0);
    if (status == 0 && !Get(options, "v3").empty())
        status = t.tro_attribute_set_buffer(*env, 206, Get(options, "v3").c_str(), 0);
    if (status == 0 && Get(options, "partner-check") == "off") status = t.tro_attribute_set_enum(*env, 413, 526);
    // The toolkit is given the address of this table, so it is static: a local one would be gone
    // once this function returns, before the first connection.
    static tro_io_hooks hooks{nullptr, SendHook, nullptr, BlockingHook, {nullptr, nullptr}};
    if (status == 0) status = t.tro_attribute_set_callback(*env, 800, &hooks);
    if (status == 0) status = t.tro_environment_init(*env);
    Say("init %d %s", status, t.tro_strerror(status));
    return status;
}

// Each value is printed only if its lookup succeeds, so a missing line means the toolkit had no
// answer for it. Called after a successful handshake.
void SaySession(const Toolkit& t, tro_handle soc) {
    const char* text = nullptr;
    int length = 0;
    int state = 0;
    if (t.tro_attribute_get_buffer(soc, 207, &text, &length) == 0) Say("protocol %s", text);
    if (t.tro_attribute_get_buffer(soc, 208, &text, &length) == 0) Say("cipher %s", text);
    if (t.tro_attribute_get_buffer(soc, 209, &text, &length) == 0) Say("id %s", text);
    if (t.tro_attribute_get_enum(soc, 405, &state) == 0) Say("session %d", state);
}

// The web library's loading and environment set-up.
bool C3Setup(const Options& options, Toolkit* t, tro_handle* env) {
    LoadResult loaded = LoadLikeWebLibrary(t);
    Say("load %d %s", loaded.ok ? 1 : 0, loaded.text.c_str());
    // The order matters: after a failed load the table can hold null entry points, which
    // C3Environment would call.
    return loaded.ok && C3Environment(*t, options, env) == 0;
}

int C3Server(const Options& options) {
    Toolkit t;
    tro_handle env = nullptr;
    if (!C3Setup(options, &t, &env)) return 1;
    const tro_cert_element* local = nullptr;
    int local_count = 0;
    int status = t.tro_attribute_get_cert_info(env, 600, &local, &local_count);
    Say("local %d %d", status, local_count);
    for (int i = 0; i < local_count; ++i)
        if (local[i].kind != 0 && local[i].kind != 10 && local[i].kind != 20)
            Say("local-%d %s", local[i].kind, local[i].value);
    int kind = Number(options, "kind", 508);
    ServeConnections(Number(options, "connections", 1), [&](int fd) {
        tro_handle soc = nullptr;
        int step = t.tro_secure_soc_open(env, &soc);
        if (step == 0) step = t.tro_attribute_set_numeric_value(soc, 300, fd);
        // Label and kind are set on the socket, not on the environment, and before the handshake
        // that uses them.
        if (step == 0 && !Get(options, "label").empty())
            step = t.tro_attribute_set_buffer(soc, 203, Get(options, "label").c_str(), 0);
        if (step == 0) step = t.tro_attribute_set_enum(soc, 402, kind);
        if (step == 0) step = t.tro_secure_soc_init(soc);
        Say("handshake %d %s", step, t.tro_strerror(step));
        if (step == 0) {
            int used = 0;
            // Read back from the socket instead of reusing the requested kind; if the lookup
            // leaves used at 0, the partner lines are skipped.
            t.tro_attribute_get_enum(soc, 402, &used);
            Say("kind %d", used);
            if (used == 509) {
                const tro_cert_element* partner = nullptr;
                int count = 0;
                int got = t.tro_attribute_get_cert_info(soc, 601, &partner, &count);
                Say("partner %d %d", got, count);
                if (got == 0) {
                    Say("partner-dn %s", TextOf(partner, count, 9));
                    Say("partner-base64 %s", TextOf(partner, count, 1));
                }
            }
            SaySession(t, soc);
            Echo(t, soc);
        }
        if (soc != nullptr) t.tro_secure_soc_close(&soc);
        close(fd);
    });
    return 0;
}

int C3Client(const Options& options) {
    Toolkit t;
    tro_handle env = nullptr;
    if (!C3Setup(options, &t, &env)) return 1;
    int port = Number(options, "port", 0);
    std::string host = Get(options, "peer-host");
    int failures = 0;
    // Each round makes a new connection on the same environment, so whatever the environment
    // carries over between handshakes can show in the later session lines.
    for (int round = 0; round < Number(options, "repeat", 1); ++round) {
        int fd = ConnectLoopback(port);
        tro_handle soc = nullptr;
        // A failed connect becomes -1, which skips the toolkit steps and is reported and counted
        // like a failed handshake.
        int step = fd >= 0 ? t.tro_secure_soc_open(env, &soc) : -1;
        if (step == 0) step = t.tro_attribute_set_numeric_value(soc, 300, fd);
        if (step == 0) step = t.tro_attribute_set_enum(soc, 402, 507);
        if (step == 0 && !host.empty()) step = t.tro_attribute_set_buffer(soc, 210, host.c_str(), 0);
        if (step == 0) step = t.tro_secure_soc_init(soc);
        Say("handshake %d %s", step, t.tro_strerror(step));
        if (step == 0) {
            static const char kRequest[] = "GET / HTTP/1.0\r\n\r\n";
            int written = 0;
            t.tro_secure_soc_write(soc, kRequest, sizeof kRequest - 1, &written);
            long total = 0;
            char buffer[4096];
            int count = 0;
            while (t.tro_secure_soc_read(soc, buffer, sizeof buffer, &count) == 0 && count > 0) total += count;
            // Reached only when a read fails or the peer ends the stream, so the peer has to close
            // after answering or the loop above keeps waiting.
            Say("read %ld", total);
            SaySession(t, soc);
        } else {
            ++failures;
        }
        if (soc != nullptr) t.tro_secure_soc_close(&soc);
        if (fd >= 0) close(fd);
    }
    // One failed round is enough for exit code 1, though the remaining rounds still run.
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: trokit-replay MODE [--option value]...\n");
        return 2;
    }
    Options options;
    // Takes the arguments in pairs: "--port 4433" is stored as "port" with "4433". A repeated
    // option keeps its last value, and a final name without a value is ignored.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0) return 2;
        options[argv[i] + 2] = argv[i + 1];
    }
    std::string mode = argv[1];
    if (mode == "c1-load") return C1Load(options);
    if (mode == "c1-serve") return C1Serve(options);
    if (mode == "c2-createdb") return C2CreateDb(options);
    if (mode == "c2-serve") return C2Serve(options);
    if (mode == "c2-setpass") return C2SetPass(options);
    if (mode == "c3-server") return C3Server(options);
    if (mode == "c3-client") return C3Client(options);
    std::fprintf(stderr, "trokit-replay: unknown mode %s\n", mode.c_str());
    // 2 marks a wrong command line, apart from the 1 that the modes return when a step fails.
    return 2;
}
