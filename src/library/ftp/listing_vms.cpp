// VMS listing lines: "FOO.DIR;1  3/4  5-JAN-2001 10:30 [GROUP,OWNER] (RWED,...)".
// Names are shown in lower case, directories without their ".dir".

#include <ctype.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string>

#include "library/ftp/ftp_listing.h"
#include "library/ftp/listing_lines.h"

namespace {

using rez_library_ftp::AllDigits;
using rez_library_ftp::IsBlank;
using rez_library_ftp::IsDigit;
using rez_library_ftp::LineTokens;
using rez_library_ftp::SizeOf;

constexpr unsigned long kBlockSize = 512;

std::string shown_name(std::string name) {
    for (char &c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // A compressed file keeps its capital suffix.
    const size_t n = name.size();
    if (n >= 4 && name[n - 1] == 'z' && (name[n - 2] == '.' || name[n - 2] == '_')) name[n - 1] = 'Z';
    return name;
}

// Tabs become blanks and runs of blanks one blank.
std::string collapsed(const char *text) {
    std::string out;
    for (const char *p = text; *p != '\0'; ++p) {
        const char c = *p == '\t' ? ' ' : *p;
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

// The date "d-MMM-yyyy hh:mm" of the rest: 0 when there is none, -1 when it
// is there but cannot be read.
time_t date_of(const std::string &rest, HTFTPDataConnection *data) {
    const size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 || rest.size() - dash < 10) return 0;
    if (!IsDigit(rest[dash - 1]) || !isalpha(static_cast<unsigned char>(rest[dash + 1])) || rest[dash + 4] != '-')
        return 0;
    const size_t start = dash >= 2 ? dash - 2 : 0;
    const time_t when = HTVMSStrpTime(rest.c_str() + start + (rest[start] == ' ' ? 1 : 0), data);
    return when == 0 ? -1 : when;
}

unsigned long blocks_to_bytes(unsigned long blocks) {
    return blocks > ULONG_MAX / kBlockSize ? ULONG_MAX : blocks * kBlockSize;
}

// "used/allocated" counts blocks; without it, the first plain number after
// the version does.
unsigned long size_of(const std::string &rest) {
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        size_t begin = slash;
        while (begin > 0 && IsDigit(rest[begin - 1])) --begin;
        const unsigned long used = SizeOf(std::string_view(rest).substr(begin, slash - begin));
        const unsigned long allocated = SizeOf(std::string_view(rest).substr(slash + 1));
        return allocated >= used ? blocks_to_bytes(used) : used;
    }
    LineTokens tokens(rest.c_str());
    std::string_view token;
    tokens.Next(&token);  // the version
    while (tokens.Next(&token))
        if (AllDigits(token)) return blocks_to_bytes(SizeOf(token));
    return 0;
}

}  // namespace

extern "C" {

int parse_vms_line(const char *line, DirFileInfo *entry, HTFTPDataConnection *data, HTThdGlobals *thread) {
    if (line == nullptr || entry == nullptr) return 0;
    DirFileInfoClear(entry);
    while (IsBlank(*line)) ++line;
    const char *version = std::strchr(line, ';');
    if (version == nullptr) return 0;
    std::string name = shown_name(std::string(line, static_cast<size_t>(version - line)));
    const std::string rest = collapsed(version + 1);
    const time_t when = date_of(rest, data);
    if (when <= 0) return 0;

    const size_t directory = name.find(".dir");
    if (directory != std::string::npos) name.resize(directory);
    entry->mode = directory != std::string::npos ? S_IFDIR : S_IFREG;
    entry->name = rez_library_ftp::PoolCopy(name, thread);
    entry->date = when;
    entry->size = size_of(rest);
    return 1;
}

}  // extern "C"
