// PKCS#11 settings of the server environment and the token password's stash
// file, which keeps the password scrambled (the access-control suite's
// scrambler) behind a marker.

#include "library/http/ssl_pkcs11.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "library/http/ssl_server.h"
#include "library/trace/trace.h"

extern "C" {
// Keeps the PKCS#11 label, driver path and token password in process-wide strings and hands them
// to the server environment. The setters fill the strings under one mutex, and SetPkcs11Attributes
// passes on those that are set while HTTROkit_init runs, so a later change waits for the next
// set-up. The token password comes directly or from a stash file. A stash found in the clear is
// scrambled and rewritten before its password is accepted.
int paccry_utils_encode_buffer(const char *text, char **result);
int paccry_utils_decode_buffer(char **result, const char *text);
void paccry_utils_encode_buffer_free(char *buffer);
}

namespace {

constexpr size_t kStashLimit = 512;

// Guards the strings and the flag below. The stash functions read and write their file without
// holding it.
std::mutex settings_mutex;
std::string default_label;
std::string token_label;
std::string driver_path;
std::string token_password;
std::string stash_path;
// Tells a label that was never given, or was taken back with null, from an empty one.
bool have_label = false;

// Wipes the text before it goes.
void wipe(std::string &text) {
    // Volatile keeps the compiler from dropping these stores as dead, since the text is cleared
    // right after.
    volatile char *p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

// Takes at most 512 bytes and trims blanks at both ends. O_NOFOLLOW makes the open fail when the
// last part of the path is a symbolic link.
bool read_stash(const char *path, std::string &content) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    char buffer[kStashLimit];
    size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        // A signal before any data is no end of file, so the read is repeated; short reads add up
        // through got.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // Two blanks, "pass" and CR LF make 8 bytes: start moves to 2, got drops to 6, and the 4 bytes
    // of "pass" remain. The zero byte needs its own test because strchr also finds the terminator
    // of its list.
    size_t start = 0;
    while (start < got && (buffer[start] == ' ' || buffer[start] == '\t')) ++start;
    while (got > start && std::strchr(" \t\r\n", buffer[got - 1]) != nullptr && buffer[got - 1] != '\0') --got;
    while (got > start && (buffer[got - 1] == '\0' || std::strchr(" \t\r\n", buffer[got - 1]) != nullptr)) --got;
    content.assign(buffer + start, got - start);
    std::memset(buffer, 0, sizeof buffer);
    return true;
}

// The new content goes to a private file beside the old one, which it then
// replaces whole: a crash leaves either the clear or the scrambled stash.
bool rewrite_stash(const std::string &path, const std::string &content) {
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    // O_EXCL insists on a new file, which is why a leftover of the same name is unlinked first;
    // mode 0600 applies from its creation.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // A short write counts as a failure, and fsync comes before the rename so that the final name
    // never points at unwritten content.
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                         ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Unset values are skipped, and the first failing call ends the sequence with its code.
int rez_library_ssl::SetPkcs11Attributes(Toolkit *toolkit, void *environment) {
    std::lock_guard<std::mutex> lock(settings_mutex);
    int rc = 0;
    if (!driver_path.empty()) {
        rc = toolkit->set_buffer(environment, 211, driver_path.c_str(), 0);
        HT_TRACE(HT_TRACE_ssl, "SSL......... tro_attribute_set_buffer TRO_PKCS11_DRIVER_PATH: %d\n", rc);
    }
    if (rc == 0 && !token_label.empty()) {
        rc = toolkit->set_buffer(environment, kAttrPkcs11Token, token_label.c_str(), 0);
        HT_TRACE(HT_TRACE_ssl, "SSL......... tro_attribute_set_buffer TRO_PKCS11_TOKEN_LABEL: %d\n", rc);
    }
    if (rc == 0 && !token_password.empty()) {
        rc = toolkit->set_buffer(environment, kAttrPkcs11Password, token_password.c_str(), 0);
        HT_TRACE(HT_TRACE_ssl, "SSL......... tro_attribute_set_buffer TRO_PKCS11_TOKEN_PWD: %d\n", rc);
    }
    return rc;
}

extern "C" {

const char *HTSSL_pkcs11DefaultLabel(void) {
    std::lock_guard<std::mutex> lock(settings_mutex);
    // Null makes set_keyring leave the certificate label alone.
    return have_label ? default_label.c_str() : nullptr;
}

void SetSSLPKCS11DefaultCert(const char *label) {
    std::lock_guard<std::mutex> lock(settings_mutex);
    default_label = label != nullptr ? label : "";
    have_label = label != nullptr;
    // The token's name is the part before the first colon: "card:web" gives "card". Without a
    // colon find returns npos and the whole label is taken.
    token_label = default_label.substr(0, default_label.find(':'));
}

void SetSSLPKCS11DriverPath(const char *path) {
    std::lock_guard<std::mutex> lock(settings_mutex);
    driver_path = path != nullptr ? path : "";
}

void SetSSLPKCS11TokenPassword(const char *password) {
    std::lock_guard<std::mutex> lock(settings_mutex);
    // Wiped first, because a plain assignment could leave parts of the longer old password in
    // memory.
    wipe(token_password);
    token_password = password != nullptr ? password : "";
}

const char *HTSSL_pkcs11TokenPassword(void) {
    std::lock_guard<std::mutex> lock(settings_mutex);
    return token_password.empty() ? nullptr : token_password.c_str();
}

// Returns 0, or -1 with the password in use unchanged, because the settings are replaced only
// after the file work has succeeded.
int SetSSLPKCS11TokenStash(const char *path) {
    if (path == nullptr) return -1;
    std::string content;
    if (!read_stash(path, content)) {
        HT_TRACE(HT_TRACE_ssl, "SSL......... cannot read the PKCS11 token stash %s\n", path);
        return -1;
    }
    std::string password;
    // The array size less its terminator, 13. Content shorter than that compares unequal and is
    // taken as a clear password.
    const size_t marker = sizeof rez_library_ssl::kStashMarker - 1;
    if (content.compare(0, marker, rez_library_ssl::kStashMarker) == 0) {
        char *clear = nullptr;
        if (paccry_utils_decode_buffer(&clear, content.c_str() + marker) != 0 || clear == nullptr) {
            wipe(content);
            return -1;
        }
        password = clear;
        paccry_utils_encode_buffer_free(clear);
    } else {
        char *scrambled = nullptr;
        if (paccry_utils_encode_buffer(content.c_str(), &scrambled) != 0 || scrambled == nullptr) {
            wipe(content);
            return -1;
        }
        std::string stored = std::string(rez_library_ssl::kStashMarker) + scrambled + "\n";
        paccry_utils_encode_buffer_free(scrambled);
        // A clear stash that cannot be replaced by its scrambled form fails the call, so its
        // password is not used.
        const bool rewritten = rewrite_stash(path, stored);
        wipe(stored);
        if (!rewritten) {
            HT_TRACE(HT_TRACE_ssl, "SSL......... cannot rewrite the PKCS11 token stash %s\n", path);
            wipe(content);
            return -1;
        }
        password = content;
    }
    wipe(content);
    std::lock_guard<std::mutex> lock(settings_mutex);
    stash_path = path;
    wipe(token_password);
    token_password = password;
    wipe(password);
    return 0;
}

}  // extern "C"
