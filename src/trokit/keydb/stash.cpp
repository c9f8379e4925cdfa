/*
 * Encodes a password into a small self-checking file and reads it back. The layout is magic, salt,
 * two length bytes, masked password and MAC, and EncodeStash and DecodeStash must agree on it byte
 * for byte. WriteStash puts the bytes on disk through a temporary file and a rename; ReadStash
 * checks the file's type, owner, mode and directory before it reads and decodes.
 */
#include "stash.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "trace.h"
#include "trokit.h"

namespace trokit {
namespace {

constexpr char kMagic[] = "TROSTH1\n";
// Leaves out the terminating zero, which is not written: 8 bytes.
constexpr std::size_t kMagicLength = sizeof kMagic - 1;
constexpr std::size_t kSaltLength = 16;
constexpr std::size_t kMacLength = 32;
// The most that the two length bytes can express.
constexpr std::size_t kMaxPassword = 65535;

std::string Sha256(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

// Hashes salt, a fixed text and a big-endian block counter, 32 bytes at a time, and cuts the
// result to length. A 40-byte password takes two blocks, 64 bytes, of which 40 are kept. The same
// salt gives the same stream, so one XOR masks and a second unmasks.
std::string Keystream(const std::string& salt, std::size_t length) {
    std::string stream;
    for (std::uint32_t counter = 0; stream.size() < length; ++counter) {
        char block[4] = {static_cast<char>(counter >> 24), static_cast<char>(counter >> 16),
                         static_cast<char>(counter >> 8), static_cast<char>(counter)};
        stream += Sha256(salt + "trokit-stash" + std::string(block, 4));
    }
    stream.resize(length);
    return stream;
}

// The body includes magic, salt and length, so a change to any of them shows up as well as one to
// the masked bytes. The key is hashed with a text of its own, apart from the keystream's.
std::string Mac(const std::string& salt, const std::string& body) {
    std::string key = Sha256(salt + "trokit-stash-mac");
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(body.data()),
         body.size(), mac, &length);
    return std::string(reinterpret_cast<char*>(mac), length);
}

// Looks at the directory that holds the file. Writable by everyone is accepted only with the
// sticky bit, which stops users from replacing each other's files: mode 1777 passes, 0777 does
// not.
bool SafeDirectory(const std::string& path) {
    auto slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0) return false;
    return !((info.st_mode & S_IWOTH) && !(info.st_mode & S_ISVTX));
}

}  // namespace

std::string EncodeStash(const std::string& password) {
    unsigned char salt_bytes[kSaltLength];
    if (password.size() > kMaxPassword || RAND_bytes(salt_bytes, sizeof salt_bytes) != 1) return {};
    std::string salt(reinterpret_cast<char*>(salt_bytes), kSaltLength);
    std::string masked = Keystream(salt, password.size());
    for (std::size_t i = 0; i < password.size(); ++i) masked[i] ^= password[i];
    std::string body = std::string(kMagic, kMagicLength) + salt;
    // High byte first: a length of 300 is stored as 1 and 44, and read back as 1 * 256 + 44.
    body += static_cast<char>(password.size() >> 8);
    body += static_cast<char>(password.size() & 0xff);
    body += masked;
    return body + Mac(salt, body);
}

// Sets password only when every check has passed.
bool DecodeStash(const std::string& bytes, Secret* password) {
    constexpr std::size_t header = kMagicLength + kSaltLength + 2;
    // The shortest stash has 8 + 16 + 2 + 32 = 58 bytes. Checking this first keeps the two length
    // bytes below within bounds.
    if (bytes.size() < header + kMacLength || bytes.compare(0, kMagicLength, kMagic) != 0) return false;
    // The casts matter where char is signed: a stored 200 would otherwise be read as -56.
    std::size_t length = (static_cast<unsigned char>(bytes[header - 2]) << 8) | static_cast<unsigned char>(bytes[header - 1]);
    // Cut-off files and files with extra bytes at the end both fail here, before the MAC is read.
    if (bytes.size() != header + length + kMacLength) return false;
    std::string salt = bytes.substr(kMagicLength, kSaltLength);
    std::string body = bytes.substr(0, header + length);
    std::string mac = Mac(salt, body);
    if (CRYPTO_memcmp(mac.data(), bytes.data() + header + length, kMacLength) != 0) return false;
    std::string clear = Keystream(salt, length);
    for (std::size_t i = 0; i < length; ++i) clear[i] ^= bytes[header + i];
    *password = Secret(std::move(clear));
    return true;
}

std::string WriteStash(const std::string& path, const std::string& password) {
    if (password.empty()) return "the password is empty";
    std::string bytes = EncodeStash(password);
    if (bytes.empty()) return "the password is too long";
    std::string temporary = path + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return "create \"" + temporary + "\": " + std::strerror(errno);
    // The mode is set before any byte is written, and the data is synced before the rename.
    bool written = fchmod(fd, 0600) == 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                   fsync(fd) == 0;
    // close may overwrite errno, so the reason for a failed write is kept for the message.
    int saved = errno;
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        // Here the write went well and the rename failed, so errno holds the newer reason.
        if (written) saved = errno;
        unlink(temporary.c_str());
        return "write \"" + path + "\": " + std::strerror(saved);
    }
    return {};
}

int ReadStash(const std::string& path, Secret* password) {
    // O_NONBLOCK keeps the open from hanging on a named pipe, which the check for a regular file
    // then turns away.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        Trace("stash \"%s\": %s", path.c_str(), std::strerror(errno));
        return TRO_ERR_STASH;
    }
    struct stat info {};
    std::string bytes;
    // fstat asks about the open descriptor, so owner and mode belong to the very file that is
    // read, even if the path changes meanwhile.
    bool safe = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_uid == geteuid() || info.st_uid == 0) &&
                (info.st_mode & 077) == 0 && SafeDirectory(path);
    if (safe) {
        char buffer[4096];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0 && bytes.size() < 2 * kMaxPassword) bytes.append(buffer, got);
    }
    close(fd);
    if (!safe) {
        Trace("stash \"%s\" refused: it must be a file of ours or root's with no group or other access", path.c_str());
        return TRO_ERR_STASH;
    }
    bool decoded = DecodeStash(bytes, password);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (!decoded) {
        Trace("stash \"%s\" is not a valid stash file", path.c_str());
        return TRO_ERR_STASH;
    }
    return 0;
}

}  // namespace trokit
