/*
 * Reads one page of a file at a byte offset, asking for one byte more than the page so that an
 * overfull buffer shows that the file goes on. PageLength then picks the cut, and the next page's
 * offset follows from it. Failures and anything but a regular file come back as a kind without
 * bytes.
 */
#include "file_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

FilePage FailedPage(PageKind kind, const std::string& call, const std::string& path) {
    FilePage page;
    page.kind = kind;
    page.reason = call + " \"" + path + "\": " + std::strerror(errno);
    return page;
}

PageKind KindOfError(int error) {
    if (error == EACCES || error == EPERM) return PageKind::Denied;
    if (error == ENOENT || error == ENOTDIR) return PageKind::Missing;
    if (error == ELOOP) return PageKind::Loop;
    return PageKind::Failed;
}

}  // namespace

std::size_t PageLength(std::string_view bytes, std::size_t page_bytes, bool file_goes_on) {
    if (!file_goes_on || bytes.size() <= page_bytes) return bytes.size() < page_bytes ? bytes.size() : page_bytes;
    const std::string_view page = bytes.substr(0, page_bytes);
    const std::size_t line_end = page.rfind('\n');
    if (line_end != std::string_view::npos) return line_end + 1;
    // One line longer than a page: cut before the UTF-8 form that the page's end would split.
    std::size_t cut = page_bytes;
    // The byte at the cut would open the next page, so it may not be a continuation byte. With a
    // 4-byte page over "abc€", bytes[4] is 0x82, so the cut moves back to 3, where 0xE2 starts the
    // character. Three steps cover the longest form, which has three continuation bytes.
    for (int back = 0; back < 3 && cut > 0 && IsContinuation(bytes[cut]); ++back) --cut;
    // A page of length 0 would point to itself as the next one, so the full length is used
    // instead.
    return cut > 0 ? cut : page_bytes;
}

FilePage ReadFilePage(const std::string& path, std::uint64_t offset, std::size_t page_bytes) {
    // O_NONBLOCK: a FIFO without a writer must not hold the reader; O_NOCTTY:
    // a terminal must not become ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FailedPage(KindOfError(errno), "open", path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Built before the close, which may overwrite errno.
        FilePage page = FailedPage(PageKind::Failed, "fstat", path);
        ::close(fd);
        return page;
    }
    FilePage page;
    page.offset = offset;
    page.file_size = static_cast<std::uint64_t>(info.st_size);
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        page.kind = S_ISDIR(info.st_mode) ? PageKind::Folder : PageKind::Special;
        return page;
    }
    // Files of /proc report size 0 and still hold text: read, never trust the size.
    std::string bytes(page_bytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // A read may return less than asked, so the loop goes on until the buffer is full or the
        // file ends.
        const ssize_t got = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            page = FailedPage(KindOfError(errno), "read", path);
            ::close(fd);
            return page;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(filled);
    const bool goes_on = filled > page_bytes;
    const std::size_t length = PageLength(bytes, page_bytes, goes_on);
    bytes.resize(length);
    if (bytes.empty()) {
        // An offset at or past the file's end also lands here.
        page.kind = PageKind::Empty;
        return page;
    }
    page.kind = bytes.find('\0') != std::string::npos ? PageKind::Binary : PageKind::Text;
    page.next = goes_on ? offset + length : 0;
    if (page.kind == PageKind::Text) page.bytes = std::move(bytes);
    return page;
}
