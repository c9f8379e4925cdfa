// MD5 keys of whole files.
//
// The file is hashed as a stream of chunks rather than read into one buffer of
// its size: that would need as much memory as the file is large, and a single
// read() may return less than asked for.

#include "admin/platform/encoders/md5.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr std::size_t kChunkSize = 1 << 20;

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads until end of file; false on a read error.
bool HashWholeFile(int fd, md5_state_s* state) {
    std::unique_ptr<unsigned char, decltype(&std::free)> chunk(
        static_cast<unsigned char*>(std::malloc(kChunkSize)), &std::free);
    if (!chunk) return false;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.get(), kChunkSize);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        md5_append(state, chunk.get(), static_cast<int>(got));
    }
}

}  // namespace

bool MD5_CreateKey(const unsigned char* path, unsigned char* key) {
    if (path == nullptr || path[0] == 0 || key == nullptr) return false;
    const ReadOnlyFile file(reinterpret_cast<const char*>(path));
    if (file.get() < 0) return false;
    md5_state_s state;
    md5_init(&state);
    if (!HashWholeFile(file.get(), &state)) return false;
    md5_finish(&state, key);
    return true;
}
