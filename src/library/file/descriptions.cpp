// File descriptions of a directory listing: the lines of the directory's
// description file, and an HTML file's title when no line describes it.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "library/atoms/atom.h"
#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/library_config.h"
#include "library/core/source_ids.h"
#include "library/core/thread_record.h"
#include "library/file/icons.h"
#include "library/file/owned_text.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/rules/pattern.h"
#include "library/text/strings.h"

extern "C" {
// Read each time HTReadDescriptions builds its path, so a new value applies from the next
// directory on.
const char *HTDescriptionFile = ".www_descript";
}

namespace {

constexpr size_t kLinePiece = 255;
// A title is found only if its opening tag lies wholly within this many bytes from the start of
// the file.
constexpr size_t kTitlePeek = 400;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// "pattern description" from a line "Description PATTERN TEXT", or empty.
std::string description_line(const char *line) {
    const char *at = line;
    while (*at != '\0' && (is_blank(*at) || static_cast<unsigned char>(*at) < ' ')) ++at;
    // Only the first letter of the keyword counts, in either case; the rest of the word is skipped
    // unread.
    if (*at != 'D' && *at != 'd') return {};
    while (*at != '\0' && !is_blank(*at)) ++at;
    while (is_blank(*at)) ++at;
    const char *pattern = at;
    while (*at != '\0' && !is_blank(*at) && *at != '\r' && *at != '\n') ++at;
    const std::string pattern_text(pattern, static_cast<size_t>(at - pattern));
    while (is_blank(*at)) ++at;
    std::string text = at;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // A line needs both parts. One with only a pattern gives an empty text, which
    // HTReadDescriptions passes over.
    if (pattern_text.empty() || text.empty()) return {};
    // "Description *.gif   Company logo" becomes "*.gif Company logo". The pattern ended at a
    // blank and so holds no space, which lets HTGetDescription split the entry at the first one.
    return pattern_text + " " + text;
}

int max_description(HTThdGlobals *record) {
    return record != nullptr && record->config != nullptr ? record->config->description_length : 25;
}

}  // namespace

extern "C" {

// Null means that the file could not be opened; a file without usable lines gives an empty list.
// The caller releases the result with HTFreeDescriptions.
HTList *HTReadDescriptions(const char *directory, HTThdGlobals *record) {
    if (directory == nullptr) return nullptr;
    const std::string path = std::string(directory) + "/" + HTDescriptionFile;
    std::FILE *file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return nullptr;
    HTList *list = HTList_new(record);
    char line[kLinePiece + 1];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const std::string entry = description_line(line);
        if (entry.empty()) continue;
        // The list gets its own copy because entry ends with each turn of the loop.
        HTList_addObject(list, weblib_file::OwnedCopy(entry.c_str(), "HTReadDescriptions"), record);
    }
    std::fclose(file);
    return list;
}

// The result is not for the caller to free: it points either into an entry of the list, and is
// then valid until HTFreeDescriptions, or to the text HTPeekTitle made.
const char *HTGetDescription(HTList *descriptions, const char *directory, const char *name, HTAtom *type,
                             HTThdGlobals *record) {
    if (name == nullptr) return nullptr;
    HTList *cursor = descriptions;
    while (auto *entry = static_cast<const char *>(HTList_nextObjectF(&cursor))) {
        const char *space = std::strchr(entry, ' ');
        if (space == nullptr) continue;
        const std::string pattern(entry, static_cast<size_t>(space - entry));
        // The first matching entry decides, and the text behind its space is returned: "Company
        // logo" from "*.gif Company logo".
        if (HTAA_templateMatch(pattern.c_str(), name)) return space + 1;
    }
    // Peeking opens the file itself, so it is done only when the configuration asks for it and the
    // type is text/html.
    if (record == nullptr || record->config == nullptr || !record->config->title_descriptions) return nullptr;
    if (type == nullptr || std::strcmp(HTAtom_getName(type), "text/html") != 0) return nullptr;
    return HTPeekTitle(directory, name, record);
}

char *HTPeekTitle(const char *directory, const char *name, HTThdGlobals *record) {
    if (directory == nullptr || name == nullptr) return nullptr;
    const std::string path = std::string(directory) + "/" + name;
    std::FILE *file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return nullptr;
    char bytes[kTitlePeek + 1];
    const size_t length = std::fread(bytes, 1, kTitlePeek, file);
    std::fclose(file);
    bytes[length] = '\0';
    const std::string head(bytes, length);
    size_t open = std::string::npos;
    for (size_t at = head.find('<'); at != std::string::npos; at = head.find('<', at + 1)) {
        // A '<' as the last byte read is no problem, since the comparison then meets the string's
        // terminator.
        if (strncasecomp(head.c_str() + at + 1, "TITLE>", 6) == 0) {
            // Skips '<' and the six characters of "TITLE>": a tag at offset 6 makes the title
            // start at 13.
            open = at + 7;
            break;
        }
    }
    if (open == std::string::npos) return nullptr;
    // Without a closing tag in the bytes read, the title runs to their end.
    size_t close = head.size();
    for (size_t at = head.find('<', open); at != std::string::npos; at = head.find('<', at + 1)) {
        if (strncasecomp(head.c_str() + at + 1, "/TITLE>", 7) == 0) {
            close = at;
            break;
        }
    }
    std::string title;
    // Each run of spaces and control characters becomes one space, written only when the next
    // visible character arrives. A leading run vanishes and a trailing one leaves a single space,
    // so "  My   Page  " becomes "My Page ". The unsigned type keeps bytes above 127 from counting
    // as control characters.
    bool in_run = false;
    for (size_t i = open; i < close; ++i) {
        const auto c = static_cast<unsigned char>(head[i]);
        if (c < '!') {
            in_run = true;
            continue;
        }
        if (in_run && !title.empty()) title += ' ';
        in_run = false;
        title += static_cast<char>(c);
    }
    if (in_run && !title.empty()) title += ' ';
    // The limit counts bytes, 25 without a configuration. Zero or a negative length gives an empty
    // title rather than null.
    const auto limit = static_cast<size_t>(max_description(record) > 0 ? max_description(record) : 0);
    if (title.size() > limit) title.resize(limit);
    return HTMemPoolStrdup(title.c_str(), record);
}

// Frees the entry texts first, because the list is needed to reach them.
void HTFreeDescriptions(HTList *descriptions, HTThdGlobals *record) {
    HTList *cursor = descriptions;
    while (auto *entry = static_cast<char *>(HTList_nextObjectF(&cursor))) HTAlloc_free(entry);
    HTList_delete(descriptions, record);
}

}  // extern "C"
