// Opening a chain: the main file under its lock, then every included file,
// breadth first, each read whole and split at its newlines. A physical line of
// any length stays one node with every byte it had.

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "config/chain.h"
#include "config/chain_lock.h"

namespace config {
namespace {

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// The whole content; false on a read error (a file that cannot be read whole
// is left out rather than written back short).
bool ReadAll(int fd, std::string &content) {
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        // pread takes its own offset, so the descriptor's file position plays no part. An
        // interrupted call is repeated at the same offset, and a count of 0 marks the end.
        const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (count == 0) return true;
        content.append(buffer, static_cast<size_t>(count));
        offset += count;
    }
}

// The text after an include keyword, or npos when the line includes nothing.
size_t IncludeTextStart(std::string_view line) {
    // The view is not NUL-terminated, so the size is checked before the compare. The keyword has
    // to start the line; a leading blank prevents the match.
    if (line.size() >= 10 && strncasecmp(line.data(), "configfile", 10) == 0) return 10;
    if (line.size() >= 13 && strncasecmp(line.data(), "rcaconfigfile", 13) == 0) return 13;
    return std::string_view::npos;
}

char *CopyText(std::string_view text) {
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void FreePaths(ConfigPath *path) {
    while (path != nullptr) {
        ConfigPath *next = path->next;
        std::free(path->path);
        std::free(path);
        path = next;
    }
}

ConfigPath *NewPath(std::string_view text) {
    auto *record = static_cast<ConfigPath *>(std::calloc(1, sizeof(ConfigPath)));
    if (record == nullptr) throw std::bad_alloc();
    // If the copy fails, the record belongs to nobody yet and is freed here.
    try {
        record->path = CopyText(text);
    } catch (...) {
        std::free(record);
        throw;
    }
    return record;
}

// Each part is released the way it was made: nodes and paths with free, the lock with delete.
// Destroying the lock closes its descriptor, which ends the flock; for included files the pointer
// is null and delete does nothing.
void FreeChain(ConfigFile *config) {
    while (config != nullptr) {
        ConfigFile *next = config->next_file;
        LinesFree(config->first_line);
        std::free(config->path);
        delete config->lock;
        std::free(config);
        config = next;
    }
}

// Splits the content into the file's lines and lists the files it includes.
void FillFile(ConfigFile *file, const std::string &content, ConfigPath *paths, ConfigPath **last_path) {
    // Each line keeps its newline, and what follows the last newline becomes a line too: "a\nb\n"
    // gives "a\n", "b\n" and an empty one. An empty file thus yields one empty line, so first_line
    // is set after every successful read.
    ConfigLine *last = nullptr;
    size_t start = 0;
    for (;;) {
        const size_t newline = content.find('\n', start);
        const size_t end = newline == std::string::npos ? content.size() : newline + 1;
        const std::string_view bytes(content.data() + start, end - start);
        ConfigLine *line = NewLine(bytes);
        line->previous = last;
        if (last != nullptr) last->next = line;
        else file->first_line = line;
        last = line;
        // An include path is a C text, so only the part before a NUL byte can name a file.
        const std::string_view before_nul = bytes.substr(0, bytes.find('\0'));
        const size_t include = IncludeTextStart(before_nul);
        if (include != std::string_view::npos) {
            const std::string text(before_nul.substr(include));
            HTTPDAddNewConfigFile(paths, last_path, text.c_str());
        }
        if (newline == std::string::npos) return;
        start = end;
    }
}

UniqueFd OpenForReading(const char *path) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    // A path that cannot be opened for reading is tried again with O_CREAT, so a missing included
    // file comes into being empty and joins the chain.
    if (!fd) fd.reset(::open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    return fd;
}

ConfigFile *OpenChain(const char *main_path, ConfigPath *paths, ConfigPath **last_path) {
    ConfigFile *first = nullptr;
    ConfigFile *last = nullptr;
    try {
        // FillFile appends to this list while the loop walks it, which gives the breadth-first
        // order: if main includes A and B, and A includes C, the chain is main, A, B, C.
        for (ConfigPath *path = paths; path != nullptr; path = path->next) {
            UniqueFd fd = path == paths ? OpenLocked(main_path) : OpenForReading(path->path);
            std::string content;
            if (!fd || !ReadAll(fd.get(), content)) {
                // The main file is the first path, so nothing has been built yet when this
                // returns. An included file that fails is just skipped.
                if (path == paths) return nullptr;
                continue;
            }
            auto *file = static_cast<ConfigFile *>(std::calloc(1, sizeof(ConfigFile)));
            if (file == nullptr) throw std::bad_alloc();
            // The file is linked into the chain before anything else can throw, so that FreeChain
            // in the handler below reaches it.
            file->previous_file = last;
            if (last != nullptr) last->next_file = file;
            else first = file;
            last = file;
            file->path = CopyText(path->path);
            if (path == paths) {
                file->lock = new ConfigChainLock;
                // Moving the descriptor into the file keeps the lock beyond this pass of the loop;
                // the descriptors of included files close at its end and take no lock.
                file->lock->fd = std::move(fd);
            }
            FillFile(file, content, paths, last_path);
        }
        return first;
    } catch (const std::bad_alloc &) {
        FreeChain(first);
        return nullptr;
    }
}

}  // namespace

void FreeConfigChain(ConfigFile *config) { FreeChain(config); }

}  // namespace config

extern "C" {

ConfigFile *HTTPDConfigOpen(const char *path) {
    if (path == nullptr || *path == '\0') return nullptr;
    ConfigPath *paths = nullptr;
    try {
        paths = config::NewPath(path);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    ConfigPath *last_path = paths;
    ConfigFile *chain = config::OpenChain(path, paths, &last_path);
    // The files hold their own copies of the paths, so the list can go whether or not the open
    // succeeded.
    config::FreePaths(paths);
    return chain;
}

void HTTPDAddNewConfigFile(ConfigPath *first, ConfigPath **last, const char *text) {
    if (first == nullptr || last == nullptr || *last == nullptr || text == nullptr) return;
    while (config::IsBlankOrTab(*text)) ++text;
    if (*text == '\0' || *text == '\n' || *text == '\r' || *text == '#') return;
    std::string path(text);
    // An unescaped "#" starts a comment, so " conf/a.conf # note\n" gives "conf/a.conf". An
    // escaped one is kept together with its backslash.
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] == '#' && (i == 0 || path[i - 1] != '\\')) {
            path.resize(i);
            break;
        }
    while (!path.empty() && std::strchr(" \t\r\n", path.back()) != nullptr) path.pop_back();
    if (path.empty()) return;
    // This check also ends include cycles, since a file that includes itself or an earlier one is
    // already listed. The compare is exact: "a.conf" and "./a.conf" count as two files.
    for (ConfigPath *listed = first; listed != nullptr; listed = listed->next)
        if (path == listed->path) return;
    try {
        ConfigPath *record = config::NewPath(path);
        (*last)->next = record;
        *last = record;
    } catch (const std::bad_alloc &) {
        // the file is left out, as one that cannot be opened
    }
}

// Sorts a line by its first word: 3 for null or blank, 2 for comments, brackets and words holding
// "=" or "@", 1 for a word with something after it, 4 for a word alone. "Port 80\n" gives 1 and
// "Port\n" gives 4. A CR is not a separator here, so it counts as part of a word.
int IsWriteLine(const ConfigLine *line) {
    if (line == nullptr) return 3;
    std::string copy(line->text);
    const char *separators = " \t\n";
    const size_t first_start = copy.find_first_not_of(separators);
    if (first_start == std::string::npos) return 3;
    const size_t first_end = copy.find_first_of(separators, first_start);
    const std::string first = copy.substr(first_start, first_end - first_start);
    if (std::strchr("#{}()\"@", first[0]) != nullptr || first.find_first_of("=@") != std::string::npos ||
        first.find("PicsRule-1.0") != std::string::npos)
        return 2;
    const bool has_second =
        first_end != std::string::npos && copy.find_first_not_of(separators, first_end) != std::string::npos;
    return has_second ? 1 : 4;
}

int HTTPDConfigClose(ConfigFile *config, int write) {
    if (config == nullptr) return -1;
    // Writing comes before freeing, while the lines exist and the lock is still held. The chain is
    // freed even if the write fails, so the caller must not use the pointer again after either
    // result.
    const int result = write != 0 ? HTTPDConfigWrite(config) : 0;
    config::FreeConfigChain(config);
    return result;
}

}  // extern "C"
