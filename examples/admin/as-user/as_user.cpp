// admin-as-user: what the administration application reads of the file system
// beyond the daemon's methods, done in a process that has become the logged-in
// user first (groups, group, user), so the system's own checks decide.
//
//   admin-as-user USER read PATH OFFSET   one page of a file for the text view
//   admin-as-user USER entries FOLDER     a folder's links and the entries whose
//                                         names are not UTF-8
//
// PATH and FOLDER are written with %XX escapes (see call_lines.h), so any bytes
// pass through an argument vector. The first line of the output is tab
// separated and escaped the same way: "text", the page's offset, the next
// page's offset (0 after the last) and the file's size, followed by the page's
// bytes; or "entries" followed by one "entry" line per entry (name, kind, size,
// modification time, link target, where the link leads); or a word for what
// went wrong ("empty", "binary", "folder", "special", "denied", "missing", "loop",
// "failed", "refused") and the reason.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "become_user.h"
#include "client/call_lines.h"
#include "file_page.h"
#include "folder_entries.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: admin-as-user USER read PATH OFFSET | admin-as-user USER entries FOLDER\n");
    return 2;
}

void PrintLine(const std::vector<std::string>& fields) { std::printf("%s\n", JoinCallLine(fields).c_str()); }

const char* KindWord(PageKind kind) {
    switch (kind) {
        case PageKind::Text: return "text";
        case PageKind::Empty: return "empty";
        case PageKind::Binary: return "binary";
        case PageKind::Folder: return "folder";
        case PageKind::Special: return "special";
        case PageKind::Denied: return "denied";
        case PageKind::Missing: return "missing";
        case PageKind::Loop: return "loop";
        case PageKind::Failed: break;
    }
    return "failed";
}

int ShowPage(const std::string& path, const std::string& offset_text) {
    char* end = nullptr;
    const unsigned long long offset = std::strtoull(offset_text.c_str(), &end, 10);
    if (offset_text.empty() || *end != '\0') return Usage();
    const FilePage page = ReadFilePage(path, offset);
    if (page.kind != PageKind::Text) {
        PrintLine({KindWord(page.kind), page.reason, std::to_string(page.file_size)});
        return 0;
    }
    PrintLine({"text", std::to_string(page.offset), std::to_string(page.next), std::to_string(page.file_size)});
    std::fwrite(page.bytes.data(), 1, page.bytes.size(), stdout);
    return 0;
}

int ShowEntries(const std::string& folder) {
    const FolderEntries found = ReadSpecialEntries(folder);
    if (!found.problem.empty()) {
        PrintLine({"failed", found.problem});
        return 0;
    }
    PrintLine({"entries"});
    for (const EntryFacts& entry : found.entries)
        PrintLine({"entry", entry.name, std::string(1, entry.kind), std::to_string(entry.size),
                   std::to_string(entry.modified), entry.target, entry.leads_to});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    const std::string mode = argv[2];
    const auto path = SplitCallLine(argv[3]);
    if (!path || path->size() != 1 || path->front().empty()) return Usage();
    if (!(mode == "read" && argc == 5) && !(mode == "entries" && argc == 4)) return Usage();
    if (const std::string problem = BecomeUser(argv[1]); !problem.empty()) {
        PrintLine({"refused", problem});
        return 0;
    }
    const int status = mode == "read" ? ShowPage(path->front(), argv[4]) : ShowEntries(path->front());
    return std::fflush(stdout) == 0 ? status : 1;
}
