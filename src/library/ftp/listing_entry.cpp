// Listing entries: clearing one, the mode bits of a permission text, sizes.

#include <sys/stat.h>

#include <climits>

#include "library/ftp/ftp_listing.h"
#include "library/ftp/listing_lines.h"

namespace rez_library_ftp {

// Reading stops at the first non-digit, so "12,345" gives 12, and text without a leading digit
// gives 0.
unsigned long SizeOf(std::string_view digits) {
    unsigned long value = 0;
    for (const char c : digits) {
        if (!IsDigit(c)) break;
        const unsigned long digit = static_cast<unsigned long>(c - '0');
        // The limit is tested by division before multiplying, because value * 10 + digit would
        // wrap and a wrapped result looks like a valid small size.
        if (value > (ULONG_MAX - digit) / 10) return ULONG_MAX;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace rez_library_ftp

namespace {

// One triad: read, write and the execute position with its set-ID or sticky
// letters.
mode_t triad(const char *text, mode_t read, mode_t write, mode_t execute, mode_t special, char special_letter) {
    mode_t mode = 0;
    if (text[0] == 'r') mode |= read;
    // Each character is read only after the one before it proved not to be the terminator, so a
    // text cut short in mid-triad is never read past its end.
    if (text[0] == '\0') return mode;
    if (text[1] == 'w') mode |= write;
    if (text[1] == '\0') return mode;
    const char last = text[2];
    if (last == 'x') mode |= execute;
    else if (last == special_letter) mode |= execute | special;
    else if (last == special_letter - 'a' + 'A') mode |= special;
    // A lower-case set-ID or sticky letter includes execute and an upper-case one does not: 's'
    // adds execute and special, 'S' only special.
    return mode;
}

size_t bounded_length(const char *text, size_t limit) {
    size_t length = 0;
    while (length < limit && text[length] != '\0') ++length;
    return length;
}

}  // namespace

extern "C" {

void DirFileInfoClear(DirFileInfo *entry) {
    if (entry != nullptr) *entry = DirFileInfo{};
}

mode_t HTFTPFilePerm(const char *text) {
    if (text == nullptr || text[0] == '\0') return S_IFREG;
    mode_t mode = text[0] == 'd' ? S_IFDIR : text[0] == 'l' ? S_IFLNK : S_IFREG;
    const size_t length = bounded_length(text, 10);
    // Each length test makes sure that the triad's first character exists. "drwxr-xr-x" gives
    // S_IFDIR with 0700, 050 and 05, so 0755.
    if (length > 1) mode |= triad(text + 1, S_IRUSR, S_IWUSR, S_IXUSR, S_ISUID, 's');
    if (length > 4) mode |= triad(text + 4, S_IRGRP, S_IWGRP, S_IXGRP, S_ISGID, 's');
    if (length > 7) mode |= triad(text + 7, S_IROTH, S_IWOTH, S_IXOTH, S_ISVTX, 't');
    return mode;
}

}  // extern "C"
