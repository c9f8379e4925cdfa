/*
 * Adds a user to one group or takes a user out of the groups in a text file with lines such as
 * "staff: ann, bob". Both calls read the whole file, build the new content line by line in memory
 * and pass it to Replace, which swaps it in by a rename. Nothing is written before that content is
 * complete, so running out of memory while building it leaves the file as it was.
 */
#include "serverconfig/group_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <vector>

#include "runtime/core/unique_fd.h"

namespace serverconfig {

namespace {

// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    // An empty file sets the fail bit on bytes, not on in, so it comes back as an empty string and
    // not as unreadable.
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return bytes.str();
}

// Replaces the file's content at once: a temporary file beside it, then
// rename, so a reader never sees half a file. The old mode is kept.
bool Replace(const std::string &path, const std::string &content) {
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0640;
    const size_t slash = path.rfind('/');
    // Rename works only within one file system, so the temporary file goes into the target's own
    // directory: "conf/groups" gives "conf/.groupXXXXXX".
    std::string temporary = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".groupXXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return false;
    // mkostemp creates the file with mode 0600, so the wanted mode has to be set before the
    // rename.
    bool written = ::fchmod(fd.get(), mode) == 0;
    for (size_t done = 0; written && done < content.size();) {
        const ssize_t count = ::write(fd.get(), content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) written = false;
        else done += static_cast<size_t>(count);
    }
    // The data must be on disk before the name points to it, or a crash could leave an empty file.
    written = written && ::fsync(fd.get()) == 0;
    fd.reset();
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

// A final newline starts no further line: "a\nb\n" gives two lines, and so does "a\nb".
std::vector<std::string> SplitLines(const std::string &text, bool keep_ends) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, (keep_ends ? next : end) - start));
        start = next;
    }
    return lines;
}

// The line without the first whole member equal to the user, and whether it
// held one; members follow ": " or ", " and end at ", " or the line end.
std::optional<std::string> WithoutMember(const std::string &line, const std::string &user) {
    const size_t colon = line.find(':');
    // The search starts at the colon, so a group that has the user's name is not taken for a
    // member.
    size_t start = colon == std::string::npos ? 0 : colon;
    const size_t content_end = line.find_last_not_of("\r\n") == std::string::npos ? 0 : line.find_last_not_of("\r\n") + 1;
    for (size_t at = line.find(user, start); at != std::string::npos; at = line.find(user, at + 1)) {
        const bool after_colon = at >= 2 && line.compare(at - 2, 2, ": ") == 0 && at - 2 == colon;
        const bool after_comma = at >= 2 && line.compare(at - 2, 2, ", ") == 0;
        const size_t end = at + user.size();
        const bool at_end = end == content_end;
        const bool before_comma = line.compare(end, 2, ", ") == 0;
        // Both sides must be separators, so "ann" is not found inside "joanne". From "staff: ann,
        // bob", removing ann cuts "ann, " and removing bob cuts ", bob".
        if (!(after_colon || after_comma) || !(at_end || before_comma)) continue;
        if (after_colon) return line.substr(0, at) + line.substr(before_comma ? end + 2 : end);
        return line.substr(0, at - 2) + line.substr(end);
    }
    return std::nullopt;
}

// True for "staff: \n". A line without a colon is no group line and gives false, so it is kept.
bool WithoutMembers(const std::string &line) {
    const size_t colon = line.find(':');
    return colon != std::string::npos && line.find_first_not_of(" \r\n", colon + 1) == std::string::npos;
}

}  // namespace

int CfgAddUserToGroup(const std::string &user, const std::string &group, const std::string &path) {
    if (group.empty()) return 1;
    try {
        std::string content;
        bool matched = false;
        if (const std::optional<std::string> old = ReadAll(path)) {
            for (const std::string &line : SplitLines(*old, false)) {
                const size_t colon = line.find(':');
                // The whole name before the colon is compared: "staff" does not match "staff2:
                // ann".
                const bool member_line = colon != std::string::npos && line.compare(0, colon, group) == 0;
                content += member_line ? line + ", " + user + "\n" : line + "\n";
                matched = matched || member_line;
            }
        }
        if (!matched) content += group + ": " + user + "\n";
        return Replace(path, content) ? 0 : 1;
    } catch (const std::bad_alloc &) {
        return 2;
    }
}

int CfgDelUserFromGroup(const std::string &user, const std::string &path) {
    try {
        const std::optional<std::string> old = ReadAll(path);
        if (!old) return 1;
        if (old->empty()) return 0;
        std::string content;
        // Line ends are kept, so lines that do not hold the user are copied back byte for byte.
        for (const std::string &line : SplitLines(*old, true)) {
            const std::optional<std::string> changed = WithoutMember(line, user);
            if (!changed) {
                content += line;
                continue;
            }
            if (!WithoutMembers(*changed)) content += *changed;
        }
        return Replace(path, content) ? 0 : 2;
    } catch (const std::bad_alloc &) {
        return 3;
    }
}

}  // namespace serverconfig
