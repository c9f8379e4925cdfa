// Menus and CSO answers read from a Gopher server and written as HTML pages
// or as text. Display texts and CSO fields are HTML-escaped; links come
// URL-escaped from MenuLink.

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>

#include "library/core/thread_record.h"
#include "library/file/icons.h"
#include "library/gopher/gopher.h"
#include "library/gopher/gopher_lines.h"
#include "library/session/input_socket.h"
#include "runtime/markup/html_escape.h"

namespace {

using weblib_gopher::CsoLine;
using weblib_gopher::CsoLineKind;
using weblib_gopher::MenuItem;

// An empty text makes no write call, so the stream gets blocks of at least one byte. The length
// goes along with the pointer because a string_view need not end in a NUL.
void put(HTStream *stream, std::string_view text) {
    if (!text.empty()) stream->isa->write(stream, text.data(), static_cast<int>(text.size()));
}

// Finishes the page through the stream's own free, after which the stream must not be written
// again. The page writers below call it as their last step, so a non-null stream handed to them is
// used up on return.
void end(HTStream *stream) { stream->isa->free(stream); }

// One line up to its LF (the input socket drops CRs), cut at the line limit;
// false at the end of the data when nothing was left.
bool read_line(HTInputSocket *input, std::string &line) {
    line.clear();
    // Tells a last line without LF from the end of the data: for "ab" followed by the end, the
    // first call returns true with "ab" and the next returns false. An empty line before an LF
    // also returns true.
    bool any = false;
    for (;;) {
        const int c = HTInputSocket_getCharacter(input);
        if (c < 0) return any;
        any = true;
        if (c == '\n') return true;
        // Characters past the limit are read but dropped, so the next call starts on the next line
        // and not in the rest of this one.
        if (line.size() < weblib_gopher::kLineLimit) line += static_cast<char>(c);
    }
}

// What a bad item shows: its type character and display text as they came.
std::string raw_beginning(const MenuItem &item) {
    // Type '0' with display "About" gives "0About". A missing type is left out, which keeps a NUL
    // byte out of the page.
    return (item.type != '\0' ? std::string(1, item.type) : std::string()) + item.display;
}

// Text-only items are escaped here. For the others write_anchor gets the raw display text and
// escapes it itself; escaping here too would show the reader the escape codes.
void write_item(const MenuItem &item, HTStream *stream, HTThdGlobals *record) {
    if (weblib_gopher::IsTextOnly(item)) {
        put(stream, HtmlEscape(item.display));
    } else {
        const weblib_gopher::ItemKind &kind = weblib_gopher::KindOf(item.type);
        write_anchor(item.display.c_str(), weblib_gopher::MenuLink(item).c_str(), kind.kind, kind.alt, kind.type,
                     kind.encoding, stream, record);
    }
    put(stream, "\n");
}

}  // namespace

extern "C" {

void write_anchor(const char *text, const char *link, const char *kind, const char *alt, const char *type,
                  const char *encoding, HTStream *stream, HTThdGlobals *record) {
    if (stream == nullptr) return;
    const std::string shown = HtmlEscape(text != nullptr ? text : "");
    std::string out = "<a href=\"" + HtmlEscape(link != nullptr ? link : "") + "\" TITLE=\"" + shown + "\">";
    // The icon lookup takes a file mode: a Gopher menu counts as a directory, and other kinds, a
    // null kind included, as a regular file.
    const unsigned int mode = kind != nullptr && std::strcmp(kind, "gopher-menu") == 0 ? S_IFDIR : S_IFREG;
    const HTIconEntry *icon = HTGetIcon(mode, type != nullptr ? HTAtom_for(type) : nullptr,
                                        encoding != nullptr ? HTAtom_for(encoding) : nullptr, record);
    if (icon != nullptr && icon->url != nullptr) {
        // An icon given without a leading "/" is written as configured.
        const char *full =
            HTFullSelfReference(nullptr, icon->url, record != nullptr ? record->server_port : 0, 1, record);
        // The src value is left without its closing quote. The alt piece, or the hspace piece when
        // alt is null, begins with the quote that closes it, so these pieces must stay in this
        // order.
        out += "<img src=\"" + HtmlEscape(full != nullptr ? full : icon->url);
        if (alt != nullptr) out += "\" alt=\"" + HtmlEscape(alt);
        out += "\" hspace=5 border=0>";
    }
    put(stream, out + shown + "</a>");
}

void parse_menu(HTInputSocket *input, HTAnchor *anchor, HTStream *stream, HTThdGlobals *record) {
    if (stream == nullptr) return;
    const char *title = anchor != nullptr ? HTAnchor_title(anchor) : nullptr;
    put(stream, title != nullptr ? "<h1>" + HtmlEscape(title) + "</h1>" : std::string("<h2>Gopher Menu</h2><hr>"));
    put(stream, "<pre>");
    std::string line;
    while (read_line(input, line) && !weblib_gopher::EndsMenu(line)) {
        const MenuItem item = weblib_gopher::ParseMenuLine(line);
        if (item.type != 'w' && !item.has_port) put(stream, HtmlEscape(raw_beginning(item)));
        else write_item(item, stream, record);
    }
    put(stream, "</pre>");
    end(stream);
}

void save_menu(HTInputSocket *input, HTStream *stream, HTThdGlobals *) {
    if (stream == nullptr) return;
    put(stream, "Select one of:\n\n");
    std::string line;
    while (read_line(input, line) && !weblib_gopher::EndsMenu(line)) {
        const MenuItem item = weblib_gopher::ParseMenuLine(line);
        // The 'w' test comes before the port test, so such an item without a port is written
        // without its type character in front. Nothing is escaped, as the output is plain text.
        if (item.type == 'w') put(stream, item.display);
        else if (!item.has_port) put(stream, raw_beginning(item));
        else put(stream, "        " + item.display + "\n");
    }
    end(stream);
}

void parse_cso(HTInputSocket *input, HTStream *stream, HTThdGlobals *) {
    if (stream == nullptr) return;
    put(stream, "<h1>CSO Search Results</h1><pre>");
    std::string line;
    std::string previous;
    // Makes the opening field a heading even when its record equals the still empty previous.
    bool first = true;
    while (read_line(input, line)) {
        const CsoLine parsed = weblib_gopher::ParseCsoLine(line);
        if (parsed.kind == CsoLineKind::End) break;
        if (parsed.kind == CsoLineKind::Message) {
            put(stream, "<h2>" + HtmlEscape(parsed.text) + "</h2>");
            // A message ends the answer, but the break leaves just the loop, so the closing lines
            // are still written and the stream is finished.
            break;
        }
        if (parsed.kind != CsoLineKind::Field) continue;
        // A new record starts with a heading of its first field.
        if (first || parsed.record != previous) put(stream, "</pre><h2>" + HtmlEscape(parsed.text) + "\n</h2><pre>");
        else put(stream, HtmlEscape(parsed.text) + "\n");
        // Fields of records 1, 1 and 2 come out as heading, line, heading. Each heading closes the
        // open pre block and starts another, so the one closing tag after the loop fits.
        previous = parsed.record;
        first = false;
    }
    put(stream, "\n</pre>\n");
    end(stream);
}

void save_cso(HTInputSocket *input, HTStream *stream, HTThdGlobals *) {
    if (stream == nullptr) return;
    put(stream, "CSO Search Results\n");
    std::string line;
    while (read_line(input, line)) {
        const CsoLine parsed = weblib_gopher::ParseCsoLine(line);
        if (parsed.kind == CsoLineKind::End) break;
        if (parsed.kind == CsoLineKind::Message) {
            put(stream, parsed.text);
            break;
        }
        if (parsed.kind == CsoLineKind::Field) put(stream, parsed.text + "\n");
    }
    put(stream, "\n\n");
    end(stream);
}

int de_escape(char *out, const char *escaped) {
    if (out == nullptr) return 0;
    const std::string decoded = weblib_gopher::DeEscape(escaped != nullptr ? escaped : "");
    // The caller's buffer must have room for the decoded text plus its NUL; the returned length
    // leaves the NUL out.
    std::memcpy(out, decoded.data(), decoded.size());
    out[decoded.size()] = '\0';
    return static_cast<int>(decoded.size());
}

void go_init_acceptable(void) { (void)weblib_gopher::IsAcceptable('a'); }

}  // extern "C"
