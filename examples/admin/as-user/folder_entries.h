#pragma once
// What the daemon's listing cannot tell about a folder's entries: which are
// symbolic links (with their targets and where the targets lead) and the facts
// of entries whose names are not UTF-8, which the daemon cannot name.
#include <cstdint>
#include <string>
#include <vector>

struct EntryFacts {
    std::string name;            // the name's bytes
    char kind = '?';             // 'd' folder, 'f' regular file, 'l' link, 'o' other, '?' not known
    std::uint64_t size = 0;
    std::int64_t modified = 0;   // seconds since 1970
    std::string target;          // a link's target, as stored
    std::string leads_to;        // a link's end: "folder", "file", "other", "missing", "loop", "denied"
};

struct FolderEntries {
    std::string problem;  // empty, or why the folder cannot be read
    std::vector<EntryFacts> entries;
};

// The links and the entries with names that are not UTF-8, in listing order.
FolderEntries ReadSpecialEntries(const std::string& folder);
