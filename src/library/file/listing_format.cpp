// The texts of listing pages that do not depend on the page: sizes,
// permissions, header cells, entry orders and the name width.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/file/listing.h"
#include "library/memory/mem_pool.h"
#include "library/nls/catalog.h"
#include "library/text/strings.h"

extern "C" {
// Produces the texts and decisions of a listing that need no stream: sizes, permission strings,
// header cells, the entry order and the name width. The choices come from the record's
// configuration, with built-in defaults when there is none. HTDirSize builds on HTDirSizeK,
// FilePerm on FilePerm2 and InitBody2 on InitBody, so a change to the inner one shows in both. The
// size and permission functions write into a buffer whose length they are not told, so the caller
// has to supply enough room; header cells come from the thread's pool instead.
const char *HTDirSpace = " ";
}

namespace {

constexpr int kProxyCatalog = 4;
constexpr int kListingSet = 1;

const HTLibraryConfig *config_of(HTThdGlobals *record) {
    return record != nullptr ? record->config : nullptr;
}

int listing_flags(HTThdGlobals *record) {
    const HTLibraryConfig *config = config_of(record);
    // Without a configuration the icon, size and date bits are on and no order bit is set.
    return config != nullptr ? config->listing_flags : 0x4061;
}

void header_cell(std::string &cells, const char *align, int number, const char *text) {
    cells += align;
    cells += HTDirMessage(number, text);
    cells += "<br><hr>";
}

// Both tags are 16 characters long, the width that kCellStartWidth gives the start of a row cell,
// so headings and fields line up inside <pre>.
const char kLeft[] = "<th align=left >";
const char kRight[] = "<th align=right>";

// The special bit shares the third place with the execute bit, and the letter's case tells whether
// execute is set too. Mode 04755 gives "rws" for the owner, and 04644 gives "rwS".
char triad(mode_t mode, mode_t read, mode_t write, mode_t execute, mode_t special, char set, char unset, char *out) {
    out[0] = (mode & read) != 0 ? 'r' : '-';
    out[1] = (mode & write) != 0 ? 'w' : '-';
    const bool x = (mode & execute) != 0;
    if ((mode & special) != 0) out[2] = x ? set : unset;
    else out[2] = x ? 'x' : '-';
    return out[2];
}

char type_letter(mode_t mode) {
    if (S_ISDIR(mode)) return 'd';
    if (S_ISLNK(mode)) return 'l';
    if (S_ISREG(mode)) return '-';
    return '?';
}

long long number_of(const void *entry) { return static_cast<const HTDirEntry *>(entry)->number; }
const char *name_of(const void *entry) {
    return static_cast<const char *>(static_cast<const HTDirEntry *>(entry)->sort_key);
}

}  // namespace

extern "C" {

const char *HTDirMessage(int number, const char *default_text) {
    return nlsGetString(kProxyCatalog, kListingSet, number, default_text);
}

char *HTDirSizeK(float kilobytes, char *buffer) {
    if (buffer == nullptr) return nullptr;
    // The limit lies just below 1000 so that the rounded number keeps to three digits. A value of
    // 999.5 is past it and is divided by 1024 to about 0.98, which prints as "  1.0M".
    if (kilobytes + 0.999f < 1000) {
        std::sprintf(buffer, "%5dK", static_cast<int>(kilobytes + 0.5f));
        return buffer;
    }
    const float megabytes = kilobytes / 1024;
    // Below 9.9 one decimal is shown, above it whole numbers, so the text stays six characters
    // wide in either form.
    if (megabytes < 9.9f) std::sprintf(buffer, "%5.1fM", megabytes + 0.05f);
    else if (megabytes < 1000) std::sprintf(buffer, "%5dM", static_cast<int>(megabytes + 0.5f));
    else if (const float gigabytes = megabytes / 1024; gigabytes < 9.9f)
        std::sprintf(buffer, "%5.1fG", gigabytes + 0.05f);
    else std::sprintf(buffer, "%5dG", static_cast<int>(gigabytes + 0.5f));
    return buffer;
}

char *HTDirSize(long long bytes, char *buffer, int width, HTThdGlobals *record) {
    if (buffer == nullptr) return nullptr;
    const HTLibraryConfig *config = config_of(record);
    const bool exact = config != nullptr && config->listing_options[1] != 0;
    char text[32];
    // From 1000 bytes on the size is given in units: 1500 bytes are about 1.46K and print as "
    // 1K". Smaller files show their byte count when the option is on, otherwise "1K", or "0K" for
    // an empty file.
    if (bytes >= 1000) HTDirSizeK(static_cast<float>(bytes) / 1024, text);
    else if (exact) std::snprintf(text, sizeof text, "%lld", bytes);
    else std::snprintf(text, sizeof text, "%5dK", bytes > 0 ? 1 : 0);
    // The width is a minimum: a longer text is not cut, and width 0 still leaves the blanks that
    // text brings along.
    std::sprintf(buffer, "%*s", width, text);
    return buffer;
}

// Fills ten characters and a NUL, so the buffer needs 11 bytes. A directory with mode 0755 becomes
// "drwxr-xr-x".
char *FilePerm2(mode_t mode, char *buffer) {
    if (buffer == nullptr) return nullptr;
    buffer[0] = type_letter(mode);
    triad(mode, S_IRUSR, S_IWUSR, S_IXUSR, S_ISUID, 's', 'S', buffer + 1);
    triad(mode, S_IRGRP, S_IWGRP, S_IXGRP, S_ISGID, 's', 'S', buffer + 4);
    triad(mode, S_IROTH, S_IWOTH, S_IXOTH, S_ISVTX, 't', 'T', buffer + 7);
    buffer[10] = '\0';
    return buffer;
}

char *FilePerm(mode_t mode, int mask, char *buffer) {
    if (buffer == nullptr) return nullptr;
    FilePerm2(mode, buffer);
    // A triad the server did not report stays blank.
    const int bits[3] = {0x01, 0x02, 0x04};
    // Triad i starts at offset 1 + 3 * i. A mask of 0x05 keeps owner and others and blanks the
    // group's places 4 to 6.
    for (int i = 0; i < 3; ++i)
        if ((mask & bits[i]) == 0) std::memset(buffer + 1 + 3 * i, ' ', 3);
    return buffer;
}

// The new entry is the left operand, so a negative result means that it sorts before the one in
// the tree. sort_key must point to the name for this order and for the one without case.
int HTDirStrCmp(const void *in_tree, const void *entry) { return std::strcmp(name_of(entry), name_of(in_tree)); }
int HTDirStrCaseCmp(const void *in_tree, const void *entry) {
    return strcasecomp(name_of(entry), name_of(in_tree));
}
// Larger sizes and newer dates first.
int HTDirLintCmp(const void *in_tree, const void *entry) {
    const long long a = number_of(entry), b = number_of(in_tree);
    return a > b ? -1 : (a < b ? 1 : 0);
}

HTComparer HTDirOrder(HTThdGlobals *record) {
    const int flags = listing_flags(record);
    // Size and date share one comparer because it reads number, which the builder of the entries
    // fills with whichever is wanted. These bits win over the case bit.
    if ((flags & (HT_DIR_SIZE_ORDER | HT_DIR_DATE_ORDER)) != 0) return HTDirLintCmp;
    return (flags & HT_DIR_CASE_ORDER) != 0 ? HTDirStrCmp : HTDirStrCaseCmp;
}

int HTDirNameWidth(int longest, HTThdGlobals *record) {
    const HTLibraryConfig *config = config_of(record);
    int low = config != nullptr ? config->name_width_min : 15;
    int high = config != nullptr ? config->name_width_max : 22;
    // A cut name keeps ">" and, for a directory, "/": two places at least.
    if (low < 2) low = 2;
    if (high < low) high = low;
    // With the default bounds, a longest name of 5 gives 15, 18 stays 18 and 30 gives 22.
    return longest < low ? low : (longest > high ? high : longest);
}

// A column needs its configuration flag and, apart from permissions and descriptions, its bit in
// columns as well. The order here is the order of the table's columns, so row_cells must be built
// in the same one. The length counts the markup too, plus the description width and one blank when
// descriptions are on.
char *InitBody(int columns, int *length, HTThdGlobals *record) {
    const int flags = listing_flags(record);
    const HTLibraryConfig *config = config_of(record);
    const bool descriptions = config != nullptr && config->listing_options[0] != 0;
    std::string cells = HTDirSpace;
    if ((flags & HT_DIR_DATE) && (columns & 0x80)) header_cell(cells, kLeft, 438, "Last modified");
    if ((flags & HT_DIR_SIZE) && (columns & 0x40)) header_cell(cells, kRight, 437, "Size");
    if (flags & HT_DIR_PERMISSIONS) header_cell(cells, kLeft, 439, "Permission");
    if ((flags & HT_DIR_LINKS) && (columns & 0x08)) header_cell(cells, kLeft, 440, "Link");
    if ((flags & HT_DIR_OWNER) && (columns & 0x10)) header_cell(cells, kLeft, 441, "Owner");
    if ((flags & HT_DIR_GROUP) && (columns & 0x20)) header_cell(cells, kLeft, 442, "Group");
    if (descriptions) header_cell(cells, kLeft, 443, "Description");
    if (length != nullptr)
        *length = static_cast<int>(cells.size()) + (descriptions ? 1 + config->description_length : 0);
    return HTMemPoolStrdup(cells.c_str(), record);
}

char *InitBody2(int *length, HTThdGlobals *record) {
    char *cells = InitBody(0xff, length, record);
    const HTLibraryConfig *config = config_of(record);
    // Takes back the one blank that InitBody adds for descriptions.
    if (length != nullptr && config != nullptr && config->listing_options[0] != 0) *length -= 1;
    return cells;
}

}  // extern "C"
