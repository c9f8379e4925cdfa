// Line lists: the nodes of every file of a chain and of the free-standing
// lists that queries return and handlers build.

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "config/chain.h"

namespace config {
namespace {

// 1027 bytes, which leaves one byte of the text area for the closing NUL.
constexpr size_t kTextLimit = CONFIG_LINE_SIZE - 1;

// The shorter of the bytes before the first NUL and the limit: 2000 bytes without a NUL show 1027,
// and the five bytes "ab", NUL, "cd" show 2.
size_t ShownLength(const char *bytes, size_t length) {
    const void *nul = std::memchr(bytes, '\0', length);
    const size_t before_nul = nul != nullptr ? static_cast<const char *>(nul) - bytes : length;
    return before_nul < kTextLimit ? before_nul : kTextLimit;
}

// The list must not be null; callers check that first.
ConfigLine *ListEnd(ConfigLine *list) {
    while (list->next != nullptr) list = list->next;
    return list;
}

}  // namespace

// Comparing the lengths before the bytes makes a shortened text count as changed, even though it
// still matches the start of whole. The view points into the line, so it is good only until the
// line is changed or freed.
std::string_view LineBytes(const ConfigLine &line) {
    const size_t text_length = std::strlen(line.text);
    if (line.whole != nullptr && text_length == ShownLength(line.whole, line.whole_length) &&
        std::memcmp(line.text, line.whole, text_length) == 0)
        return {line.whole, line.whole_length};
    return {line.text, text_length};
}

ConfigLine *NewLine(std::string_view bytes) {
    // Zeroed memory gives null links and a null whole, which LineSetBytes frees before it sets the
    // new one.
    auto *line = static_cast<ConfigLine *>(std::calloc(1, sizeof(ConfigLine)));
    if (line == nullptr) throw std::bad_alloc();
    if (LineSetBytes(line, bytes.data(), bytes.size()) == 0) {
        std::free(line);
        throw std::bad_alloc();
    }
    return line;
}

// Neighbours are not touched, so a linked line has to be unlinked first or they keep pointers to
// freed memory.
void FreeLine(ConfigLine *line) {
    if (line == nullptr) return;
    std::free(line->whole);
    std::free(line);
}

ConfigLine *LastLine(const ConfigFile *file) {
    if (file == nullptr || file->first_line == nullptr) return nullptr;
    return ListEnd(file->first_line);
}

ConfigFile *LastFile(ConfigFile *config) {
    if (config == nullptr) return nullptr;
    while (config->next_file != nullptr) config = config->next_file;
    return config;
}

void UnlinkLine(ConfigFile *file, ConfigLine *line) {
    // This must come before LineRemove, which clears line->next and would leave the file with an
    // empty list.
    if (file != nullptr && file->first_line == line) file->first_line = line->next;
    LineRemove(line);
}

void RemoveLine(ConfigFile *file, ConfigLine *line) {
    UnlinkLine(file, line);
    FreeLine(line);
}

void InsertAfter(ConfigFile *file, ConfigLine *after, ConfigLine *list) {
    if (list == nullptr) return;
    if (after != nullptr) {
        // No file is needed here, because a line placed after another can never become the first
        // one.
        LinesAdd(after, list);
        return;
    }
    LinesAddTop(file, list);
}

void InsertBefore(ConfigFile *file, ConfigLine *before, ConfigLine *list) {
    if (list == nullptr) return;
    // A line without a predecessor is the file's first, and only LinesAddTop updates first_line. A
    // null before also means the top, not the end.
    if (before == nullptr || before->previous == nullptr) {
        LinesAddTop(file, list);
        return;
    }
    LinesAdd(before->previous, list);
}

// An empty line adds nothing, not even a newline, so the empty last node of a file that ended in a
// newline produces no blank line when others are linked after it. The last line stays without a
// line end if it had none.
std::string RenderFile(const ConfigFile &file) {
    std::string out;
    for (const ConfigLine *line = file.first_line; line != nullptr; line = line->next) {
        const std::string_view bytes = LineBytes(*line);
        out.append(bytes);
        // two directives never join: a line placed after one without a line end
        if (line->next != nullptr && !bytes.empty() && bytes.back() != '\n') out.push_back('\n');
    }
    return out;
}

}  // namespace config

using config::ListEnd;

extern "C" {

int LineSetBytes(ConfigLine *line, const char *bytes, size_t length) {
    if (line == nullptr || (bytes == nullptr && length != 0)) return 0;
    // A length of 0 may come with a null pointer, so memchr is not called for it.
    const size_t shown = length == 0 ? 0 : config::ShownLength(bytes, length);
    char *whole = nullptr;
    // A difference means that the bytes are too long or hold a NUL. The copy is allocated before
    // the old one is freed, so running out of memory leaves the line unchanged.
    if (shown != length) {
        whole = static_cast<char *>(std::malloc(length));
        if (whole == nullptr) return 0;
        std::memcpy(whole, bytes, length);
    }
    // The bytes must not lie in this line's own whole: it is freed here and the bytes are read
    // again below.
    std::free(line->whole);
    line->whole = whole;
    line->whole_length = whole != nullptr ? length : 0;
    if (shown != 0) std::memcpy(line->text, bytes, shown);
    line->text[shown] = '\0';
    return 1;
}

int LineSetText(ConfigLine *line, const char *text) {
    return text == nullptr ? 0 : LineSetBytes(line, text, std::strlen(text));
}

ConfigLine *LinesNew(int count) {
    if (count <= 0) return nullptr;
    ConfigLine *first = nullptr;
    ConfigLine *last = nullptr;
    for (int i = 0; i < count; ++i) {
        auto *line = static_cast<ConfigLine *>(std::calloc(1, sizeof(ConfigLine)));
        if (line == nullptr) {
            LinesFree(first);
            return nullptr;
        }
        line->previous = last;
        if (last != nullptr) last->next = line;
        else first = line;
        last = line;
    }
    return first;
}

void LinesFree(ConfigLine *line) {
    if (line == nullptr) return;
    // Starting in the middle of a list frees the line and all after it, and ends the remaining
    // part at its predecessor. A file's first_line is not updated, so the caller must do that when
    // it pointed here.
    if (line->previous != nullptr) line->previous->next = nullptr;
    while (line != nullptr) {
        ConfigLine *next = line->next;
        config::FreeLine(line);
        line = next;
    }
}

// Splices in a whole list and returns the line that now follows it: adding X-Y after A in A-B
// gives A-X-Y-B and returns B. The list must be given by its head, since its previous link is
// overwritten.
ConfigLine *LinesAdd(ConfigLine *after, ConfigLine *list) {
    if (list == nullptr || after == nullptr) return after != nullptr ? after->next : nullptr;
    ConfigLine *end = ListEnd(list);
    ConfigLine *following = after->next;
    after->next = list;
    list->previous = after;
    end->next = following;
    if (following != nullptr) following->previous = end;
    return following;
}

// The line is handed back unlinked but not freed, and no file's first_line is adjusted; UnlinkLine
// does both steps for a line of a file.
ConfigLine *LineRemove(ConfigLine *line) {
    if (line == nullptr) return nullptr;
    if (line->previous != nullptr) line->previous->next = line->next;
    if (line->next != nullptr) line->next->previous = line->previous;
    line->next = nullptr;
    line->previous = nullptr;
    return line;
}

void LineCopyData(ConfigLine *destination, const ConfigLine *source) {
    if (destination == nullptr || source == nullptr) return;
    const std::string_view bytes = config::LineBytes(*source);
    if (LineSetBytes(destination, bytes.data(), bytes.size()) == 0) {
        // out of memory: the visible text at least
        std::free(destination->whole);
        destination->whole = nullptr;
        destination->whole_length = 0;
        std::memcpy(destination->text, source->text, CONFIG_LINE_SIZE);
    }
    // The links are cleared rather than copied, so the destination must not be part of a list at
    // this point.
    destination->next = nullptr;
    destination->previous = nullptr;
}

ConfigLine *LinesAddTop(ConfigFile *file, ConfigLine *list) {
    if (file == nullptr || list == nullptr) return nullptr;
    ConfigLine *former = file->first_line;
    ConfigLine *end = ListEnd(list);
    list->previous = nullptr;
    end->next = former;
    if (former != nullptr) former->previous = end;
    file->first_line = list;
    return former;
}

// The anchor is compared with the whole visible text without regard to case, line end included, so
// "Port 80" does not match a line read as "Port 80\n". The first match in file order wins. Mode 1
// inserts before it and mode 2 after it.
ConfigLine *LinesAddStr(const char *anchor, ConfigFile *config, const char *text, int mode) {
    if (config == nullptr || text == nullptr) return nullptr;
    ConfigLine *line = nullptr;
    try {
        line = config::NewLine(text);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    ConfigFile *found_file = nullptr;
    ConfigLine *found = nullptr;
    for (ConfigFile *file = config; anchor != nullptr && file != nullptr && found == nullptr; file = file->next_file)
        for (ConfigLine *candidate = file->first_line; candidate != nullptr; candidate = candidate->next)
            if (strcasecmp(candidate->text, anchor) == 0) {
                found = candidate;
                found_file = file;
                break;
            }
    // With other modes the new line stays unlinked and the caller has to free it.
    if (mode != 1 && mode != 2) return line;
    if (found == nullptr) {
        // Without a match the line goes to the end of the last file of the chain, which is an
        // included file whenever one was read.
        ConfigFile *last = config::LastFile(config);
        config::InsertAfter(last, config::LastLine(last), line);
    } else if (mode == 2) {
        LinesAdd(found, line);
    } else {
        config::InsertBefore(found_file, found, line);
    }
    return line;
}

}  // extern "C"
