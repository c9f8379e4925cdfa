// The parts of a listing page: the top of a local page, the rows and the
// summary. Every text from the file system or a server is HTML-escaped and
// every link is URL-escaped.

#include <cstdio>
#include <cstring>
#include <string>

#include "library/atoms/atom.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/file/icons.h"
#include "library/file/listing.h"
#include "library/memory/mem_pool.h"
#include "library/url/url.h"
#include "runtime/markup/html_escape.h"

namespace {

// Writes a listing page to a stream as HTML, piece by piece. HTDirOutTop opens the document and
// the table, HTDirOutList adds a row for each entry of the tree, and HTDirOutBottom closes the
// table and the document, so they must be called in that order on the same stream. Each builds its
// text in strings and sends it through put, which drops empty text and does nothing without a
// stream. Flags, positions and the background come from the record's configuration, with defaults
// when it is missing.
void put(HTStream *stream, const std::string &text) {
    if (stream != nullptr && !text.empty()) stream->isa->write(stream, text.data(), static_cast<int>(text.size()));
}

// A null result from HTEscape becomes an empty string, since a std::string cannot be built from
// null.
std::string escaped_href(const std::string &text, HTThdGlobals *record) {
    const char *escaped = HTEscape(text.c_str(), URL_PATH, record);
    return escaped != nullptr ? escaped : "";
}

const HTLibraryConfig *config_of(HTThdGlobals *record) { return record != nullptr ? record->config : nullptr; }
int listing_flags(HTThdGlobals *record) {
    const HTLibraryConfig *config = config_of(record);
    return config != nullptr ? config->listing_flags : 0x4061;
}

std::string absolute_icon(const HTIconEntry *icon, HTThdGlobals *record) {
    // An icon given without a leading "/" is written as configured.
    const char *full = HTFullSelfReference(nullptr, icon->url, record != nullptr ? record->server_port : 0, 1, record);
    return full != nullptr ? full : icon->url;
}

// The blank after the tag is part of the text. A missing alt text is written as an empty
// attribute.
std::string image_tag(const HTIconEntry *icon, HTThdGlobals *record) {
    return "<img src=\"" + HtmlEscape(absolute_icon(icon, record)) + "\" alt=\"" +
           HtmlEscape(icon->alt != nullptr ? icon->alt : "") + "\"> ";
}

// The README of a local directory, escaped, between <pre> and </pre>.
void put_readme(HTStream *stream, const char *directory) {
    const std::string path = std::string(directory) + "/README";
    std::FILE *file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return;
    std::string text;
    char buffer[4096];
    // Appending by count keeps the bytes after a NUL, and the text is gathered whole before it is
    // escaped and written. A directory without a README adds nothing to the page.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    put(stream, "<pre>" + HtmlEscape(text) + "</pre>");
}

// The parent link of a local page's path, or empty when it has none.
std::string parent_href(const std::string &path) {
    if (path.empty() || path == "/") return {};
    // A browser resolves a relative link against the part of the page's path up to its last slash.
    // For "/a/b/" a plain ".." therefore leads to "/a/". For "/a/b" the base is already "/a/", so
    // the link has to be "b/.." to arrive at the same place.
    if (path.back() == '/') return "..";
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? path : path.substr(slash + 1)) + "/..";
}

// A shown name cut to the width, escaped: ">" last, or ">/" for a directory.
std::string cut_name(const std::string &name, int width, bool directory_form) {
    // The cut is made before escaping, so that an entity such as "&amp;" counts as one character
    // and is not split. At width 8, "documents/" becomes "docume>/" in directory form and
    // "changelog.txt" becomes "changel>". The width must be at least 2, which HTDirNameWidth sees
    // to.
    if (static_cast<int>(name.size()) <= width) return HtmlEscape(name);
    if (directory_form && name.back() == '/') return HtmlEscape(name.substr(0, static_cast<size_t>(width - 2))) + ">/";
    return HtmlEscape(name.substr(0, static_cast<size_t>(width - 1))) + ">";
}

// Builds one table row in one of two forms, depending on whether the icon or the name carries the
// link to the entry. href_prefix goes in as given, so the caller has to pass it ready for an
// attribute.
std::string row(const HTDirEntry *entry, const std::string &href_prefix, const char *directory, int row_cells,
                int name_width, HTThdGlobals *record) {
    const int flags = listing_flags(record);
    const std::string shown = entry->shown_name;
    const std::string href = href_prefix + escaped_href(shown, record);
    std::string text = "<tr><td>";
    // With icon links on, the icon leads to the entry and the name is plain text. An entry without
    // an icon takes the other branch, so that its name carries the link and it can still be
    // reached.
    if ((flags & HT_DIR_ICON_LINKS) != 0 && entry->icon != nullptr && entry->icon->url != nullptr) {
        text += "<a href=\"" + href + "\">" + image_tag(entry->icon, record) + "</a>" + HTDirSpace;
        text += "<td>" + cut_name(shown, name_width, false);
    } else {
        if ((flags & HT_DIR_ICONS) != 0 && entry->icon != nullptr && entry->icon->url != nullptr) {
            // Here the icon may have a link of its own: the configured URL followed by the
            // directory and the shown name. For directory "/pub" and name "a.txt" the added part
            // is "/pub/a.txt". Without a matching suffix entry the icon stands unlinked.
            const bool linked = entry->href != nullptr;
            if (linked)
                text += "<a href=\"" + HtmlEscape(entry->href->url) +
                        escaped_href(std::string(directory != nullptr ? directory : "") + "/" + shown, record) +
                        "\">";
            text += image_tag(entry->icon, record) + HTDirSpace;
            if (linked) text += "</a>";
        }
        text += "<td><a href=\"" + href + "\">" + cut_name(shown, name_width, true) + "</a>";
    }
    if (row_cells && entry->row_cells != nullptr) {
        const int shown_width = static_cast<int>(shown.size());
        // Padding goes by the unescaped name, as the cut does. A cut name is exactly name_width
        // long, so short and long names alike let the cells start in the same column.
        if (shown_width < name_width) text.append(static_cast<size_t>(name_width - shown_width), ' ');
        text += HTDirSpace;
        text += entry->row_cells;
    }
    return text + "</tr>\n";
}

std::string size_summary(long long total, HTThdGlobals *record) {
    // An empty result tells HTDirOutBottom to leave out the part about bytes used.
    if (total == 0) return {};
    char buffer[32];
    // Width 0 adds no padding, but the size text has its own, which the loop below skips: "    1K"
    // becomes "1K".
    HTDirSize(total, buffer, 0, record);
    const char *start = buffer;
    while (*start == ' ') ++start;
    return start;
}

}  // namespace

extern "C" {

void HTDirOutTop(HTStream *stream, HTAnchor *anchor, const char *header_cells, const char *directory,
                 const char *notes, int, HTThdGlobals *record) {
    const HTLibraryConfig *config = config_of(record);
    char *path = anchor != nullptr ? HTParse(HTAnchor_address(anchor), "", PARSE_PATH | PARSE_PUNCTUATION, record)
                                   : nullptr;
    std::string title_path = path != nullptr ? HTUnEscape(path) : "";
    // Kept before the welcome text can replace an empty path, because the parent link has to be
    // worked out from the real path.
    const std::string link_path = title_path;
    if (title_path.empty()) title_path = HTDirMessage(444, "Welcome Directory");
    const std::string title = HtmlEscape(std::string(HTDirMessage(435, "Index of ")) + title_path);
    put(stream, "<html>\n<head>\n   <title>" + title + "</title>\n</head>\n");
    const char *background = config != nullptr ? config->body_background : nullptr;
    if (background != nullptr) {
        // Follows the same rule as icons: a path with a leading "/" becomes a full URL, other
        // values are written as configured.
        const char *full = HTFullSelfReference(nullptr, background, record != nullptr ? record->server_port : 0, 1, record);
        put(stream, "<body background=\"" + HtmlEscape(full != nullptr ? full : background) + "\">\n");
    } else {
        put(stream, "<body>\n");
    }
    put(stream, "<center><h2>" + title + "</h2></center>\n<hr>\n");
    const int notes_position = config != nullptr ? config->notes_position : 1;
    const int readme_position = config != nullptr ? config->readme_position : 1;
    // Position 1 means the top of the page. Notes placed here take the README's place, and a null
    // directory leaves the README out.
    if (notes != nullptr && notes_position == 1) put(stream, "<pre>" + HtmlEscape(notes) + "</pre>");
    else if (readme_position == 1 && directory != nullptr) put_readme(stream, directory);
    put(stream, "<table width=95% cellspacing=1 cellpadding=0 align=center>\n");
    put(stream, std::string("<tr><th><th align=left>") + HTDirMessage(436, "Name") + "<br><hr>" +
                    (header_cells != nullptr ? header_cells : "") + "</tr>\n");
    const std::string parent = parent_href(link_path);
    // The root and an empty path have no parent. The header row is already written at this point,
    // so whatever is to appear on such pages too must come before this return.
    if (parent.empty()) return;
    std::string text = "<tr>";
    const HTIconEntry *icon = HTGetParentIcon(record);
    if ((listing_flags(record) & HT_DIR_ICONS) != 0 && icon != nullptr && icon->url != nullptr)
        text += "<td>" + image_tag(icon, record) + HTDirSpace;
    text += "<td><a href=\"" + escaped_href(parent, record) + "\">" + HTDirMessage(445, "Parent directory") +
            "</a>\n</tr>\n";
    put(stream, text);
}

void HTDirOutList(HTStream *stream, HTBTree *entries, const char *href_prefix, const char *directory,
                  int row_cells, int name_width, HTThdGlobals *record) {
    if (entries == nullptr) return;
    const std::string prefix = href_prefix != nullptr ? href_prefix : "";
    // Starting from null gives the first element, and each step asks for the one after it. The
    // rows thus follow the order of the comparer the tree was built with, and the objects in it
    // must be HTDirEntry values.
    for (HTBTElement *at = HTBTree_next(entries, nullptr); at != nullptr; at = HTBTree_next(entries, at))
        put(stream, row(static_cast<const HTDirEntry *>(at->object), prefix, directory, row_cells, name_width, record));
}

void HTDirOutBottom(HTStream *stream, unsigned int count, const char *directory, const char *notes,
                    long long total_bytes, HTThdGlobals *record) {
    const std::string size = size_summary(total_bytes, record);
    std::string summary;
    // The total size is left out for an empty directory, whatever total_bytes says.
    if (count == 0) {
        summary = HTDirMessage(446, "Empty directory");
    } else {
        if (count == 1) {
            summary = HTDirMessage(447, "1 file");
        } else {
            char text[64];
            // The catalogue text is used as the format, so a translation of message 448 must keep
            // exactly one %u.
            std::snprintf(text, sizeof text, HTDirMessage(448, "%u files"), count);
            summary = text;
        }
        if (!size.empty()) summary += "; " + size + HTDirMessage(449, " bytes used");
    }
    put(stream, "</table><hr><center>" + summary + "</center></body></html>");
    const HTLibraryConfig *config = config_of(record);
    const int notes_position = config != nullptr ? config->notes_position : 1;
    const int readme_position = config != nullptr ? config->readme_position : 1;
    // Position 2 means the bottom of the page. A README appears here when there are no notes at
    // all, so notes shown at the top also keep it away.
    if (notes != nullptr && notes_position == 2) put(stream, "<pre>" + HtmlEscape(notes) + "</pre>");
    else if (notes == nullptr && readme_position == 2 && directory != nullptr) put_readme(stream, directory);
}

}  // extern "C"
