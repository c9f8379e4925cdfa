// The listing page of a local directory.

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "library/atoms/atom.h"
#include "library/core/errors.h"
#include "library/core/library_config.h"
#include "library/core/platform.h"
#include "library/core/thread_record.h"
#include "library/core/work_thread.h"
#include "library/file/icons.h"
#include "library/file/listing.h"
#include "library/file/listing_cells.h"
#include "library/file/local_file.h"
#include "library/file/suffixes.h"
#include "library/memory/mem_pool.h"
#include "library/stream/presentation.h"
#include "library/url/url.h"
#include "runtime/markup/html_escape.h"

namespace {

using weblib_listing::AppendCell;
using weblib_listing::kLeftCell;
using weblib_listing::kOwnerWidth;
using weblib_listing::kRightCell;

// Gives "-" when the time cannot be broken down or formatted. The format yields 17 characters for
// a four-digit year, as in "05-03-2021  14:07", and row_cells passes that same 17 to AppendCell.
std::string date_text(time_t when) {
    struct tm local = {};
    char text[32];
    if (localtime_r(&when, &local) == nullptr || std::strftime(text, sizeof text, "%d-%m-%Y  %H:%M", &local) == 0)
        return "-";
    return text;
}

// A user or group name, cut to its field, or the number right-aligned.
std::string owner_text(const char *name, unsigned long id) {
    // The cut comes before HtmlEscape, because cutting escaped text could split an entity such as
    // "&amp;" and leave broken markup.
    if (name != nullptr) return HtmlEscape(std::string(name).substr(0, kOwnerWidth));
    char text[32];
    // The width in "%*lu" is a minimum, so a number longer than the field is written whole, not
    // cut.
    std::snprintf(text, sizeof text, "%*lu", static_cast<int>(kOwnerWidth), id);
    return text;
}

// The found pointer stays null both for an unknown id and for a failed look-up, such as an entry
// that needs more than the 4096 bytes; the number is shown in both cases. The name points into the
// local buffer, so owner_text must copy it before this function returns.
std::string user_name(uid_t uid) {
    struct passwd entry = {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(4096);
    getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    return owner_text(found != nullptr ? found->pw_name : nullptr, uid);
}

// Follows the same path as user_name, with the group database: no entry found means the number is
// shown.
std::string group_name(gid_t gid) {
    struct group entry = {};
    struct group *found = nullptr;
    std::vector<char> buffer(4096);
    getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    return owner_text(found != nullptr ? found->gr_name : nullptr, gid);
}

// The owner texts of one listing: most entries share a few owners, and each
// look-up reads the user or group database again.
class OwnerNames {
public:
    const std::string &user(uid_t uid) { return lookup(users_, uid, user_name); }
    const std::string &group(gid_t gid) { return lookup(groups_, gid, group_name); }

private:
    // Runs the look-up only on the first sight of an id and keeps its text, including the number
    // text of an id without a name. Adding to a std::map does not move its elements, so a returned
    // reference stays good as long as the OwnerNames object lives.
    template <typename Id>
    static const std::string &lookup(std::map<Id, std::string> &known, Id id, std::string (*find)(Id)) {
        auto it = known.find(id);
        if (it == known.end()) it = known.emplace(id, find(id)).first;
        return it->second;
    }
    // Users and groups need separate maps, since the same number can stand for a user and for an
    // unrelated group.
    std::map<uid_t, std::string> users_;
    std::map<gid_t, std::string> groups_;
};

// Names are escaped after cutting, so their cells are not cut again.
void owner_cell(std::string &cells, const std::string &name) {
    cells += kLeftCell;
    // The sizes are unsigned, so the test keeps the subtraction from wrapping to a huge count when
    // the name is already as long as the field or longer.
    cells += name + std::string(name.size() < kOwnerWidth ? kOwnerWidth - name.size() : 0, ' ') + " ";
}

// The column choices, read from the configuration once per listing, so that all its rows get the
// same cells.
struct Columns {
    int flags;
    bool descriptions;
    int description_length;
};

// Builds the cells after the name in a fixed order, each switched by its own flag. With no flag
// set the result is empty, which HTBrowseDirectory stores as a null row_cells.
std::string row_cells(const struct stat &status, const char *description, const Columns &columns,
                      OwnerNames &owners, HTThdGlobals *record) {
    std::string cells;
    if (columns.flags & HT_DIR_DATE) AppendCell(cells, kLeftCell, date_text(status.st_mtime), 17, false);
    if (columns.flags & HT_DIR_SIZE) {
        char size[32] = "-";
        // A directory keeps the "-" set above, as its st_size is not the size of its contents.
        if (!S_ISDIR(status.st_mode)) HTDirSize(status.st_size, size, 0, record);
        const char *start = size;
        while (*start == ' ') ++start;
        AppendCell(cells, kRightCell, start, 8, true);
    }
    if (columns.flags & HT_DIR_PERMISSIONS) {
        // Ten characters, such as "drwxr-xr-x", and the terminator.
        char permission[11];
        AppendCell(cells, kLeftCell, FilePerm2(status.st_mode, permission), 10, false);
    }
    if (columns.flags & HT_DIR_LINKS) AppendCell(cells, kLeftCell, std::to_string(status.st_nlink), 4, true);
    if (columns.flags & HT_DIR_OWNER) owner_cell(cells, owners.user(status.st_uid));
    if (columns.flags & HT_DIR_GROUP) owner_cell(cells, owners.group(status.st_gid));
    if (columns.descriptions && description != nullptr) {
        // The description is cut as plain text and escaped afterwards, so the limit counts source
        // bytes and no entity is split. With a limit of 25, a text of 40 bytes keeps its first 25;
        // a zero or negative limit leaves it empty.
        std::string text = description;
        if (static_cast<int>(text.size()) > columns.description_length)
            text.resize(static_cast<size_t>(columns.description_length > 0 ? columns.description_length : 0));
        cells += kLeftCell;
        cells += " " + HtmlEscape(text);
    }
    return cells;
}

// The link prefix of the rows, from the address the client asked for.
std::string href_prefix(const char *address, HTThdGlobals *record) {
    const std::string text = address != nullptr ? address : "";
    // The links must work whether or not the address ended in a slash. From "/docs/" a browser
    // resolves "./a.txt" inside the directory; from "/docs" it resolves against "/", so the prefix
    // must repeat the last component as "docs/".
    if (text == "/") return "/";
    if (!text.empty() && text.back() == '/') return "./";
    const size_t slash = text.rfind('/');
    std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    // Unescaping first avoids double escaping: "a%20b" becomes "a b" and then "a%20b" again, where
    // escaping it directly would turn the percent sign into "%25".
    char *plain = HTUnEscape(HTMemPoolStrdup(last.c_str(), record));
    const char *escaped = HTEscape(plain, URL_PATH, record);
    return std::string(escaped != nullptr ? escaped : "") + "/";
}

// Answers with status 403 and a message whose "%d" and "%s" are replaced by hand, so the message
// text is never used as a format string. For errno 13 the "%d" becomes "13"; a message lacking
// either mark is sent without that detail.
int open_failure(HTRequest *request, int error, HTThdGlobals *record) {
    char message[600];
    std::snprintf(message, sizeof message, "%s",
                  HTDirMessage(452, "Directory browsing failed - unable to open directory (opendir), errno:  %d, "
                                    "errmsg:\n%s"));
    std::string text = message;
    const size_t number = text.find("%d");
    if (number != std::string::npos) text.replace(number, 2, std::to_string(error));
    const size_t reason = text.find("%s");
    if (reason != std::string::npos) text.replace(reason, 2, HTStrerror(error));
    HTErrorInfo_set(record, HT_ERROR_DETAIL_DIRECTORY_UNREADABLE);
    record->request.short_error_text = "Directory browsing failed - unable to read directory";
    return HTLoadError(request, 403, text.c_str(), record);
}

}  // namespace

extern "C" {

// Works in two passes: the loop reads and sorts the entries, then the page is written. The split
// is needed because the name column's width depends on the longest name, known only when the
// directory has been read. Returns -1 for null arguments, HT_LOADED for a written page, and
// otherwise what HTLoadError returns.
int HTBrowseDirectory(HTRequest *request, const char *directory, HTThdGlobals *record) {
    if (request == nullptr || directory == nullptr || record == nullptr) return -1;
    DIR *dir = ::opendir(directory);
    // errno is handed over at once, before another call can change it.
    if (dir == nullptr) return open_failure(request, errno, record);
    const HTLibraryConfig *config = record->config;
    const Columns columns = {config != nullptr ? config->listing_flags : 0x4061,
                             config != nullptr && config->listing_options[0] != 0,
                             config != nullptr ? config->description_length : 25};
    HTList *descriptions = columns.descriptions ? HTReadDescriptions(directory, record) : nullptr;
    HTBTree *entries = HTBTree_new(HTDirOrder(record), 0, record);
    const bool number_order = (columns.flags & (HT_DIR_SIZE_ORDER | HT_DIR_DATE_ORDER)) != 0;
    OwnerNames owners;
    int header_length = 0;
    char *header = InitBody2(&header_length, record);
    unsigned int count = 0;
    long long total = 0;
    int longest = 0;
    // The directory with exactly one slash added if it lacks one, so a name can be appended
    // directly: "/srv/www" gives "/srv/www/".
    const std::string base = std::string(directory) + (directory[0] != '\0' && directory[std::strlen(directory) - 1] == '/' ? "" : "/");
    while (const struct dirent *item = ::readdir(dir)) {
        const char *name = item->d_name;
        if (item->d_ino == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // Hidden names are dropped before the counting, so they add nothing to the count or the
        // total at the foot of the page.
        if (name[0] == '.' && (columns.flags & HT_DIR_DOT_NAMES) == 0) continue;
        // lstat describes a symbolic link itself, not its target, so a link whose target is gone
        // still gets a row.
        struct stat status = {};
        // An entry that went away since the directory was read is left out.
        if (::lstat((base + name).c_str(), &status) != 0) continue;
        HTAtom *encoding = nullptr;
        HTAtom *type = HTFileFormat(name, &encoding, nullptr, nullptr, record);
        total += status.st_size;
        ++count;
        auto *entry = static_cast<HTDirEntry *>(HTMemPool_calloc(1, sizeof(HTDirEntry), record));
        entry->is_directory = S_ISDIR(status.st_mode) ? 1 : 0;
        entry->shown_name = entry->is_directory ? HTMemPool_cat(name, "/", record) : HTMemPoolStrdup(name, record);
        // When both order flags are set, size wins over date.
        entry->number = (columns.flags & HT_DIR_SIZE_ORDER) != 0 ? status.st_size : status.st_mtime;
        // For number orders the key points into the entry itself, so an entry must stay at its
        // address while the tree is in use. The key has to be set before HTBTree_add, which sorts
        // by it.
        entry->sort_key = number_order ? static_cast<const void *>(&entry->number) : entry->shown_name;
        // Measured on the shown name, so the slash added to a directory counts towards the width.
        longest = std::max(longest, static_cast<int>(std::strlen(entry->shown_name)));
        if (columns.flags & HT_DIR_ICONS) {
            entry->icon = HTGetIcon(status.st_mode, type, encoding, record);
            entry->href = HTGetHref(entry->shown_name, record);
        }
        const char *description =
            columns.descriptions ? HTGetDescription(descriptions, directory, name, type, record) : nullptr;
        const std::string cells = row_cells(status, description, columns, owners, record);
        entry->row_cells = cells.empty() ? nullptr : HTMemPoolStrdup(cells.c_str(), record);
        HTBTree_add(entries, entry);
    }
    ::closedir(dir);
    const int width = HTDirNameWidth(longest, record);
    HTStream *stream = HTStreamStack(WWW_HTML, request, record);
    // The tree and the descriptions exist by now and must be released on this path as well as at
    // the normal end.
    if (stream == nullptr) {
        HTBTree_free(entries);
        HTFreeDescriptions(descriptions, record);
        request->error_code = HT_ERROR_CANNOT_CONVERT;
        return HTLoadError(request, 500, "Cannot convert the listing to the wanted format.", record);
    }
    HTDirOutTop(stream, request->anchor, header, directory, nullptr, width, record);
    // An empty directory gets only the top and the bottom of the page. The temporary prefix string
    // lives until the call ends, so its c_str() is valid throughout HTDirOutList.
    if (count > 0)
        HTDirOutList(stream, entries, href_prefix(HTAnchor_address(request->anchor), record).c_str(), directory, 1,
                     width, record);
    HTDirOutBottom(stream, count, directory, nullptr, total, record);
    stream->isa->free(stream);
    HTBTree_free(entries);
    HTFreeDescriptions(descriptions, record);
    return HT_LOADED;
}

}  // extern "C"
