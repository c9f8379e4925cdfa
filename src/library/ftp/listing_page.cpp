// The listing page of an FTP directory: entries from the line reader, the
// top of the page from the session (its location, home directory and
// welcome text), the rows and summary shared with local listings.

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "library/atoms/atom.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/file/icons.h"
#include "library/file/listing.h"
#include "library/file/listing_cells.h"
#include "library/file/suffixes.h"
#include "library/ftp/ftp_listing.h"
#include "library/memory/mem_pool.h"
#include "library/stream/presentation.h"
#include "library/url/url.h"
#include "runtime/markup/html_escape.h"

namespace {

using weblib_listing::AppendCell;
using weblib_listing::kLeftCell;
using weblib_listing::kOwnerWidth;
using weblib_listing::kRightCell;

void put(HTStream *stream, const std::string &text) {
    if (stream != nullptr && !text.empty()) stream->isa->write(stream, text.data(), static_cast<int>(text.size()));
}

std::string escaped(const std::string &text, HTThdGlobals *thread) {
    const char *out = HTEscape(text.c_str(), URL_PATH, thread);
    return out != nullptr ? out : "";
}

std::string last_component(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool starts_with_2f(const std::string &text) { return strncasecmp(text.c_str(), "%2F", 3) == 0; }

// The path the client asked for, from its request line ("" when unknown).
std::string client_path(HTThdGlobals *thread) {
    // "GET /pub/a HTTP/1.0" gives "/pub/a"; without a second space, everything after the first one
    // is taken.
    const char *line = thread->request.request_line;
    if (line == nullptr) return {};
    const std::string text = line;
    const size_t first = text.find(' ');
    if (first == std::string::npos) return {};
    const size_t second = text.find(' ', first + 1);
    return text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

struct Page {
    HTLibraryConfig *config;
    int flags;
    int columns;         // what the server's lines carry
    bool use_list;
    bool descriptions;
    int description_length;
};

Page page_of(const HTFTPSession *session, HTThdGlobals *thread) {
    HTLibraryConfig *config = thread->config;
    // Without a configuration the page falls back to fixed flags and leaves descriptions off.
    // HTDirOutFtpTop uses the same default flags, so the parent row and the entry rows agree about
    // icons.
    Page page = {config, config != nullptr ? config->listing_flags : 0x4061, session->listing_columns,
                 session->use_list != 0, config != nullptr && config->listing_options[0] != 0,
                 config != nullptr ? config->description_length : 25};
    return page;
}

// Escaped after cutting, so that the cell is not cut again.
void owner_cell(std::string &cells, const char *name) {
    std::string text = name != nullptr && *name != '\0' ? name : "-";
    // The cut is made on the raw name: escaping first could leave half an entity such as "&am" at
    // the end of the cell.
    if (text.size() > kOwnerWidth) text.resize(kOwnerWidth);
    cells += kLeftCell;
    // The padding is counted from the unescaped length, since an entity such as "&amp;" takes up
    // several characters here but only one on the page.
    cells += HtmlEscape(text) + std::string(kOwnerWidth - text.size(), ' ') + " ";
}

std::string date_text(time_t when) {
    struct tm local = {};
    char text[40];
    // A time of 0 means undated. That is what a line parser leaves when it sets no date, and it is
    // shown as "-" rather than as the start of 1970.
    if (when == 0 || localtime_r(&when, &local) == nullptr ||
        std::strftime(text, sizeof text, "%a %b %d %Y %H:%M:%S", &local) == 0)
        return "-";
    return text;
}

std::string row_cells(const DirFileInfo &entry, HTAtom *type, const Page &page, HTThdGlobals *thread) {
    std::string cells;
    const bool directory = S_ISDIR(entry.mode);
    // A column needs two yeses: the configuration must ask for it and the server's lines must
    // carry it. The date is the one column that does not also depend on use_list.
    if ((page.flags & HT_DIR_DATE) && (page.columns & HT_FTP_COLUMN_DATE))
        AppendCell(cells, kLeftCell, date_text(entry.date), 24, false);
    if (!page.use_list) return cells;
    if ((page.flags & HT_DIR_SIZE) && (page.columns & HT_FTP_COLUMN_SIZE)) {
        char size[32] = "-";
        // SizeOf gives ULONG_MAX for a number too long to hold, which would turn negative as a
        // signed value; the cap at 2^62 keeps it positive. Directories keep the "-".
        if (!directory) HTDirSize(static_cast<long long>(std::min<unsigned long>(entry.size, 1ULL << 62)), size, 0, thread);
        const char *start = size;
        while (*start == ' ') ++start;
        AppendCell(cells, kRightCell, start, 8, true);
    }
    // This column is not dropped when the server's lines lack permissions; FilePerm gets the
    // column set instead. The buffer holds ten characters, as in "drwxr-xr-x", and the terminator.
    if (page.flags & HT_DIR_PERMISSIONS) {
        char permission[11];
        AppendCell(cells, kLeftCell, FilePerm(entry.mode, page.columns, permission), 10, false);
    }
    if ((page.flags & HT_DIR_LINKS) && (page.columns & HT_FTP_COLUMN_LINKS))
        AppendCell(cells, kLeftCell, entry.link_count < 1 ? "-" : std::to_string(entry.link_count), 4, true);
    if ((page.flags & HT_DIR_OWNER) && (page.columns & HT_FTP_COLUMN_OWNER)) owner_cell(cells, entry.owner);
    if ((page.flags & HT_DIR_GROUP) && (page.columns & HT_FTP_COLUMN_GROUP)) owner_cell(cells, entry.group);
    if (page.descriptions) {
        std::string text = directory ? "directory" : "";
        const char *name = type != nullptr ? HTAtom_getName(type) : nullptr;
        // A file of unknown type gets no description, and the empty text then adds no cell at all.
        if (!directory && name != nullptr && std::strcmp(name, "www/unknown") != 0) text = name;
        // Cut before escaping, for the same reason as in owner_cell. A negative configured length
        // counts as 0 and so removes the description.
        if (static_cast<int>(text.size()) > page.description_length)
            text.resize(static_cast<size_t>(std::max(page.description_length, 0)));
        if (!text.empty()) {
            cells += kLeftCell;
            cells += "  " + HtmlEscape(text);
        }
    }
    return cells;
}

// The link prefix of the rows, from the path shown.
std::string href_prefix(const std::string &path, const HTFTPSession *session, HTThdGlobals *thread) {
    // Links resolve against the address of the page, so the prefix depends on whether that address
    // ends in a slash. "/pub/docs" needs "docs/", because a browser drops the last component of
    // such an address, while "/pub/docs/" needs only "./".
    const bool reverse = thread->request.reverse_proxy != 0;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return escaped(path, thread) + "/";
    // A double slash marks a path counted from the server's root instead of the login directory:
    // "//etc" anywhere, and behind a reverse proxy also further in, as in "/ftp//etc".
    const bool root_form = slash == 1 || (reverse && slash >= 2 && path.compare(slash - 1, 2, "//") == 0);
    if (root_form && session->absolute_path) {
        const std::string last = path.substr(slash + 1);
        // The second slash has to be written as %2F, since a plain "//" would not survive as part
        // of a link: "//etc" gives "/%2Fetc/", and "//" alone gives "/%2F".
        if (!last.empty()) return "/%2F" + escaped(last, thread) + "/";
        return reverse ? "./%2F" : "/%2F";
    }
    if (path == "/") return "/";
    // The path is not empty here, because a path without any slash has already returned, so back()
    // is valid.
    if (path.back() == '/') return "./";
    return escaped(path.substr(slash + 1), thread) + "/";
}

// The parent link of an FTP page, or empty when it has none.
std::string parent_href(HTAnchor *anchor, const HTFTPSession *session, HTThdGlobals *thread) {
    const bool reverse = thread->request.reverse_proxy != 0;
    // The physical address is preferred, and the anchor's own address is used only when there is
    // none. Without either the path stays empty.
    const char *address = anchor != nullptr ? HTAnchor_physical(anchor) : nullptr;
    if (address == nullptr && anchor != nullptr) address = HTAnchor_address(anchor);
    const char *parsed = address != nullptr ? HTParse(address, "", PARSE_PATH | PARSE_PUNCTUATION, thread) : nullptr;
    const std::string path = parsed != nullptr ? parsed : "";
    // These three forms are the top of a tree. "/%2F" is the server's root and has no parent, but
    // "/" is the login directory, which may lie deeper in the server's file system.
    if (path == "/" || strcasecmp(path.c_str(), "/%2F") == 0 || strcasecmp(path.c_str(), "/%2F/") == 0) {
        const char *home = session->home_directory;
        if (path != "/" || home == nullptr || std::strcmp(home, "/") == 0 || session->home_is_base || reverse)
            return {};
        // The home directory's parent, from the root.
        std::string inner = home;
        // With home "/home/ftp/pub" the text becomes "home/ftp/pub" and the link "/%2Fhome/ftp". A
        // home one level down, such as "/ftp", has no inner slash left and links to "/%2F" itself.
        inner.erase(0, inner.find_first_not_of('/'));
        while (!inner.empty() && inner.back() == '/') inner.pop_back();
        const size_t cut = inner.rfind('/');
        return cut == std::string::npos ? "/%2F" : "/%2F" + inner.substr(0, cut);
    }
    // The search starts before a trailing slash, so that "/pub/" finds the slash at 0 and "/a/b/"
    // the one at 2.
    const size_t only_slash_first = path.rfind('/', path.size() >= 2 ? path.size() - 2 : 0);
    if (!path.empty() && path.back() == '/') {
        // One level below the top, with absolute paths in use, "../" would lead to the login
        // directory, so the link names the root explicitly.
        if (only_slash_first == 0 && session->absolute_path) return reverse ? "../%2F" : "/%2F";
        return "../";
    }
    if (reverse) {
        // Behind a reverse proxy the browser knows only the address it asked for, so the relative
        // link is built from the request line and not from the anchor's path.
        const std::string requested = client_path(thread);
        if (requested.empty()) return {};
        if (requested.back() == '/') return "../";
        if (requested.find('/') == std::string::npos) return requested + "/../";
        const std::string last = last_component(requested);
        // Without a trailing slash the last component is repeated before going up: at "/ftp/docs"
        // the link "docs/../" resolves to "/ftp/". From "%2Fetc" the parent is the root, hence
        // "%2Fetc/../%2F".
        return last + (starts_with_2f(last) ? "/../%2F" : "/../");
    }
    if (path.rfind('/') == 0 && session->absolute_path) return "/%2F";
    return last_component(path) + "/../";
}

std::string title_path(const HTFTPSession *session, HTThdGlobals *thread) {
    if (thread->request.reverse_proxy != 0) {
        const std::string requested = client_path(thread);
        return requested.empty() ? "/" : requested;
    }
    std::string location = session->current_location != nullptr ? session->current_location : "";
    // Unescaping works on a copy in the pool, so the session's current location stays as it is for
    // later use.
    location = HTUnEscape(HTMemPoolStrdup(location.c_str(), thread));
    if (!location.empty() && location[0] == '/') return location;
    // A relative location is shown below the home directory: home "/home/ftp" and location "pub"
    // give "/home/ftp/pub".
    return std::string(session->home_directory != nullptr ? session->home_directory : "") + "/" + location;
}

std::string icon_tag(const HTIconEntry *icon, HTThdGlobals *thread) {
    // The icon's address must not be null here, as it is the fallback when no full reference can
    // be made; the caller tests it first.
    const char *full = HTFullSelfReference(nullptr, icon->url, thread->server_port, 1, thread);
    return "<img src=\"" + HtmlEscape(full != nullptr ? full : icon->url) + "\" alt=\"" +
           HtmlEscape(icon->alt != nullptr ? icon->alt : "") + "\"> ";
}

// A shown name cut to one less than the width, ending in ">".
std::string cut_name(const std::string &name, int width) {
    if (static_cast<int>(name.size()) <= width) return name;
    // With width 10, a name of 12 characters keeps 9 and gets ">", which makes exactly 10. A width
    // of 0 or less still gives ">" and not a huge length from a negative number.
    return name.substr(0, static_cast<size_t>(std::max(width - 1, 0))) + ">";
}

// The plain list of a saved listing: names, padded, and their cells.
void write_saved(HTStream *stream, HTBTree *entries, int width) {
    // Passing null starts the walk, and each later call continues from the element before, so the
    // names come in the tree's sort order.
    for (HTBTElement *at = HTBTree_next(entries, nullptr); at != nullptr; at = HTBTree_next(entries, at)) {
        const auto *entry = static_cast<const HTDirEntry *>(at->object);
        const std::string name = entry->shown_name;
        std::string line = cut_name(name, width);
        if (entry->row_cells != nullptr) {
            // Padding is added only when cells follow, so a line with a name alone has no trailing
            // blanks. Nothing is escaped here apart from what the cells already hold, as the names
            // go out as plain text.
            if (static_cast<int>(line.size()) < width) line.append(static_cast<size_t>(width) - line.size(), ' ');
            line += HTDirSpace;
            line += entry->row_cells;
        }
        put(stream, line + "\n");
    }
}

}  // namespace

extern "C" {

void HTDirOutFtpTop(HTStream *stream, HTAnchor *anchor, HTFTPDataConnection *data, const char *header_cells,
                    const char *, const char *welcome_text, int, HTThdGlobals *thread) {
    if (data == nullptr || data->session == nullptr || thread == nullptr) return;
    const HTFTPSession *session = data->session;
    const HTLibraryConfig *config = thread->config;
    // Escaped once here and used for both the title and the heading; it must not be escaped again
    // below.
    const std::string title = HtmlEscape(std::string(HTDirMessage(435, "Index of ")) + title_path(session, thread));
    put(stream, "<html>\n<head>\n   <title>" + title + "</title>\n</head>\n");
    const char *background = config != nullptr ? config->body_background : nullptr;
    if (background != nullptr) {
        const char *full = HTFullSelfReference(nullptr, background, thread->server_port, 1, thread);
        put(stream, "<body background=\"" + HtmlEscape(full != nullptr ? full : background) + "\">\n");
    } else {
        put(stream, "<body>\n");
    }
    put(stream, "<center><h2>" + title + "</h2></center>\n<hr>\n");
    const int notes_position = config != nullptr ? config->notes_position : 1;
    // The welcome text goes above the table only for position 1, which is also the default without
    // a configuration.
    if (welcome_text != nullptr && *welcome_text != '\0' && notes_position == 1)
        put(stream, "<pre>" + HtmlEscape(welcome_text) + "</pre>");
    put(stream, "<table width=95% cellspacing=1 cellpadding=0 align=center>\n");
    put(stream, std::string("<tr><th><th align=left>") + HTDirMessage(436, "Name") + "<br><hr>" +
                    (header_cells != nullptr ? header_cells : "") + "</tr>\n");
    const std::string parent = parent_href(anchor, session, thread);
    // The table has been opened by now and stays open on both ways out, so the entry rows can
    // follow directly.
    if (parent.empty()) return;
    std::string text = "<tr>";
    const HTIconEntry *icon = HTGetParentIcon(thread);
    const int flags = config != nullptr ? config->listing_flags : 0x4061;
    if ((flags & HT_DIR_ICONS) != 0 && icon != nullptr && icon->url != nullptr)
        text += "<td>" + icon_tag(icon, thread) + HTDirSpace;
    text += "<td><a href=\"" + HtmlEscape(parent) + "\">" + HTDirMessage(445, "Parent directory") + "</a>\n</tr>\n";
    put(stream, text);
}

int HTFTPBrowseDirectory(HTRequest *request, const char *path_shown, HTFTPDataConnection *data,
                         HTFTPLineReader reader, HTThdGlobals *thread) {
    if (request == nullptr || data == nullptr || data->session == nullptr || reader == nullptr || thread == nullptr)
        return -1;
    const HTFTPSession *session = data->session;
    const Page page = page_of(session, thread);
    const std::string shown_path = path_shown != nullptr ? path_shown : "/";
    const std::string prefix = href_prefix(shown_path, session, thread);
    // From here on every return has to free the tree first. The entries themselves come from the
    // thread's pool and are not freed one by one.
    HTBTree *entries = HTBTree_new(HTDirOrder(thread), 0, thread);
    const bool number_order = (page.flags & (HT_DIR_SIZE_ORDER | HT_DIR_DATE_ORDER)) != 0;
    int header_length = 0;
    char *header = InitBody(page.columns, &header_length, thread);
    unsigned int count = 0;
    long long total = 0;
    int longest = 0;
    int result = 0;
    for (;;) {
        DirFileInfo item = {};
        // The reader answers 1 for each entry and 0 at the end of the listing; any other value is
        // an error and is handed to the caller below.
        result = reader(data, &item, 0, thread);
        if (result != 1) break;
        // The directory itself and its parent are left out of the rows, the count and the total;
        // the parent has its own link at the top of the page.
        if (item.name == nullptr || item.name[0] == '\0' || std::strcmp(item.name, ".") == 0 ||
            std::strcmp(item.name, "..") == 0)
            continue;
        HTAtom *encoding = nullptr;
        HTAtom *type = HTFileFormat(item.name, &encoding, nullptr, nullptr, thread);
        total += static_cast<long long>(std::min<unsigned long>(item.size, 1ULL << 62));
        ++count;
        auto *entry = static_cast<HTDirEntry *>(HTMemPool_calloc(1, sizeof(HTDirEntry), thread));
        entry->is_directory = S_ISDIR(item.mode) ? 1 : 0;
        // The slash becomes part of the shown name, so it also counts for the width, the link and
        // the order by name.
        entry->shown_name = entry->is_directory ? HTMemPool_cat(item.name, "/", thread) : item.name;
        // Size wins when both orders are set; the date is used in all other cases, but matters
        // only when sorting by date.
        entry->number = (page.flags & HT_DIR_SIZE_ORDER) != 0 ? static_cast<long long>(item.size) : item.date;
        // The key points into the entry or at its name and is not a copy, so both must stay in
        // place while the tree lives. The comparison chosen by HTDirOrder has to read the same
        // kind of key.
        entry->sort_key = number_order ? static_cast<const void *>(&entry->number) : entry->shown_name;
        longest = std::max(longest, static_cast<int>(std::strlen(entry->shown_name)));
        if (page.flags & HT_DIR_ICONS) {
            entry->icon = HTGetIcon(item.mode, type, encoding, thread);
            entry->href = HTGetHref(entry->shown_name, thread);
        }
        const std::string cells = row_cells(item, type, page, thread);
        entry->row_cells = cells.empty() ? nullptr : HTMemPoolStrdup(cells.c_str(), thread);
        // Added last, since the tree compares sort keys while inserting and the key must be set by
        // then.
        HTBTree_add(entries, entry);
    }
    // The whole listing is read before any output, so a failed read returns its error with no
    // half-written page.
    if (result != 0) {
        HTBTree_free(entries);
        return result;
    }
    const int width = HTDirNameWidth(longest, thread);
    if (request->error_code != 0) {
        HTBTree_free(entries);
        return HT_LOADED;
    }
    const bool saving = request->output_format != nullptr && request->output_format == HTAtom_for("www/save");
    // A listing to be saved is passed on as "www/unknown" and not as HTML, which matches the plain
    // text that write_saved produces.
    HTStream *stream = HTStreamStack(saving ? HTAtom_for("www/unknown") : WWW_HTML, request, thread);
    if (stream == nullptr) {
        HTBTree_free(entries);
        request->error_code = HT_ERROR_CANNOT_CONVERT;
        return -1;
    }
    if (saving) {
        write_saved(stream, entries, width);
    } else {
        const HTChunk *chunk = session->welcome_text;
        const char *welcome = chunk != nullptr && chunk->data != nullptr && chunk->size > 0 && chunk->data[0] != '\0'
                                  ? chunk->data
                                  : nullptr;
        HTDirOutFtpTop(stream, request->anchor, data, header, shown_path.c_str(), welcome, 0, thread);
        // "/pub/" becomes "/pub" and "/" becomes empty for the row writer; the link prefix was
        // already made from the uncut path.
        std::string directory = shown_path;
        while (!directory.empty() && directory.back() == '/') directory.pop_back();
        // An empty directory still gets its top and bottom, only no rows.
        if (count > 0) HTDirOutList(stream, entries, prefix.c_str(), directory.c_str(), 1, width, thread);
        HTDirOutBottom(stream, count, nullptr, welcome, total, thread);
    }
    stream->isa->free(stream);
    HTBTree_free(entries);
    return HT_LOADED;
}

}  // extern "C"
