// Gopher addresses, commands, menu lines and CSO lines.

#include "library/gopher/gopher_lines.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace weblib_gopher {
namespace {

// Gives -1 for a character that is no hex digit; callers test for this before they combine two
// digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte must be unsigned, since a negative value would index outside kHex. Example: 0x2f has
// the halves 2 and 15 and becomes "%2f".
void append_escape(std::string &out, unsigned char byte) {
    static const char kHex[] = "0123456789abcdef";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
}

// Bytes from 0x80 up do not count as control characters, so selectors in 8-bit character sets or
// UTF-8 pass.
bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

bool has_control(std::string_view text) {
    for (const char c : text)
        if (is_control(static_cast<unsigned char>(c))) return true;
    return false;
}

std::string blanks_for_plus(std::string_view query) {
    std::string out(query);
    for (char &c : out)
        if (c == '+') c = ' ';
    return out;
}

// The item type stands in a link as it is unless it would end or change the
// href; SplitGopherPath reads an escaped one back.
void append_type(std::string &out, char type) {
    const auto byte = static_cast<unsigned char>(type);
    // The range test comes first because strchr would also find a NUL, matching it with the end of
    // the list. A type "?" is written as "%3f", since a bare one would begin a query.
    if (byte > 0x20 && byte < 0x7f && std::strchr("\"'<>\\`%?#&", type) == nullptr) out += type;
    else append_escape(out, byte);
}

// A host (with its ":port") from a menu line: the acceptable bytes and ":".
std::string escape_host(std::string_view host) {
    std::string out;
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        // The colon before the port must stay readable, although IsAcceptable rejects it for
        // selectors.
        if (IsAcceptable(byte) || c == ':') out += c;
        else append_escape(out, byte);
    }
    return out;
}

// A "w" item's selector is a URL already: only bytes that cannot stand in an
// href are escaped.
std::string escape_url(std::string_view url) {
    std::string out;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || std::strchr("\"'<>\\`", c) != nullptr) append_escape(out, byte);
        else out += c;
    }
    return out;
}

const std::array<bool, 256> &acceptable_table() {
    // Built once on the first call and constant afterwards; the language makes this initialisation
    // safe between threads. With 256 entries, any unsigned char is a valid index.
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> t{};
        for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = true;
        for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] = true;
        for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = true;
        for (const char c : std::string_view("./-_$")) t[static_cast<unsigned char>(c)] = true;
        return t;
    }();
    return table;
}

// The entries have static lifetime, so the references KindOf returns stay valid. A null type or
// encoding means the icon gets none.
constexpr ItemKind kText = {"gopher-text", "[ FILE ] ", "text/plain", "7bit"};
constexpr ItemKind kMenu = {"gopher-menu", " [ DIR ] ", nullptr, nullptr};
constexpr ItemKind kIndex = {"gopher-index", " [ (?) ] ", "application/search", "binary"};
constexpr ItemKind kBinary = {"gopher-binary", " [ BIN ] ", "binary", "binary"};
constexpr ItemKind kTelnet = {"gopher-telnet", " [ TEL ] ", "application/telnet", "binary"};
constexpr ItemKind kImage = {"gopher-image", " [ IMG ] ", "image/gif", "binary"};
constexpr ItemKind kMovie = {"gopher-movie", " [ MOV ] ", "video/mpeg", "binary"};
constexpr ItemKind kPdf = {"gopher-pdf", " [ PDF ]", "application/pdf", "binary"};
constexpr ItemKind kHtml = {"gopher-html", " [ HTM ] ", "text/html", "8bit"};
constexpr ItemKind kSound = {"gopher-sound", " [ SND ] ", "audio/wav", "binary"};
constexpr ItemKind kUnknown = {"gopher-unknown", " [ UNK ] ", nullptr, nullptr};

}  // namespace

bool IsAcceptable(unsigned char byte) { return acceptable_table()[byte]; }

// "/7/find?a+b" gives type "7", selector "/find" and query "a+b". An empty path or "/" keeps the
// defaults, a menu with an empty selector. Selector and query are left escaped here.
GopherAddress SplitGopherPath(std::string_view path) {
    GopherAddress address;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return address;
    address.type = path.front();
    path.remove_prefix(1);
    // Undoes append_type: "%3f" is 3 * 16 + 15 = 63, the character "?". Without two hex digits
    // after it, the "%" itself is the type.
    if (address.type == '%' && path.size() >= 2 && hex_value(path[0]) >= 0 && hex_value(path[1]) >= 0) {
        address.type = static_cast<char>(hex_value(path[0]) * 16 + hex_value(path[1]));
        path.remove_prefix(2);
    }
    // For the other types a "?" belongs to the selector and stays in it.
    if (address.type == '7' || address.type == '2') {
        const size_t question = path.find('?');
        if (question != std::string_view::npos) {
            address.query = std::string(path.substr(question + 1));
            path = path.substr(0, question);
        }
    }
    address.selector = std::string(path);
    return address;
}

// "%41" becomes "A", "%zz" stays as it is, and "a%2" gives just "a" because the escape is cut off.
std::string DeEscape(std::string_view escaped) {
    std::string out;
    out.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '%') {
            out += escaped[i];
            continue;
        }
        // A "%" without two characters after it ends the text.
        if (escaped.size() - i < 3) break;
        const int high = hex_value(escaped[i + 1]);
        const int low = hex_value(escaped[i + 2]);
        if (high < 0 || low < 0) {
            // Just the "%" is copied; the next two characters are then looked at on their own, so
            // an escape that starts there is still decoded.
            out += '%';
            continue;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// The selector is checked after decoding, because "%0d%0a" turns into a line end only then. A tab
// is refused too, as it separates selector from query in a type "7" command.
std::optional<std::string> GopherCommand(const GopherAddress &address) {
    const std::string selector = DeEscape(address.selector);
    const std::string query = blanks_for_plus(address.query);
    if (has_control(selector) || has_control(query)) return std::nullopt;
    std::string command;
    // Type "7" with selector "/find" and query "a+b" sends "/find", a tab, "a b" and CR LF. Type
    // "2" leaves the selector out.
    if (address.type == '7') command = selector + "\t" + query;
    else if (address.type == '2') command = "query " + query;
    else command = selector;
    return command + "\r\n";
}

// "0About", "/about", "host" and "70" joined by tabs give type "0", display "About", selector
// "/about" and host "host:70". An empty line gives an item with type NUL.
MenuItem ParseMenuLine(std::string_view line) {
    MenuItem item;
    if (line.empty()) return item;
    item.type = line.front();
    line.remove_prefix(1);
    std::string_view fields[4];
    int count = 0;
    // Stops after four fields, so whatever follows a fourth tab is dropped. Without a further tab,
    // substr takes the rest of the line.
    while (count < 4) {
        const size_t tab = line.find('\t');
        fields[count++] = line.substr(0, tab);
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    item.display = std::string(fields[0]);
    item.selector = std::string(fields[1]);
    const size_t backslash = item.selector.find('\\');
    if (backslash != std::string::npos) item.selector[backslash] = '/';
    item.host = std::string(fields[2]);
    // Fields that were absent are empty strings, and has_port stays false to mark the item as bad.
    if (count < 4) return item;
    item.has_port = true;
    if (fields[3] != "0") item.host += ":" + std::string(fields[3]);
    return item;
}

bool EndsMenu(std::string_view line) { return line == "."; }

bool IsTextOnly(const MenuItem &item) {
    if (item.type == '3' || item.type == 'i') return true;
    // ParseMenuLine has already joined the port to the host, so the comparison needs the ":1".
    return item.type == '0' && item.selector.empty() && item.host == std::string(kErrorHost) + ":1";
}

const ItemKind &KindOf(char type) {
    switch (type) {
        case '0': case 'w': return kText;
        case '1': return kMenu;
        case '2': case '7': return kIndex;
        case '4': case '5': case '6': case '9': return kBinary;
        case '8': case 'T': return kTelnet;
        case ':': case 'I': case 'g': return kImage;
        case ';': return kMovie;
        case 'P': return kPdf;
        case 'h': return kHtml;
        case 's': return kSound;
        default: return kUnknown;
    }
}

std::string EscapeSelector(std::string_view selector) {
    std::string out;
    for (const char c : selector) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsAcceptable(byte)) out += c;
        else append_escape(out, byte);
    }
    return out;
}

// Ordinary items give "//host:70/1/docs": host, type, then selector, the layout that
// SplitGopherPath takes apart. With no scheme in front, the link takes that of the page it stands
// on.
std::string MenuLink(const MenuItem &item) {
    if (item.type == 'w') return escape_url(item.selector);
    if (item.type == '8' || item.type == 'T') {
        std::string link = item.type == '8' ? "telnet://" : "tn3270://";
        if (!item.selector.empty()) link += EscapeSelector(item.selector) + "@";
        return link + escape_host(item.host) + "/";
    }
    std::string link = "//" + escape_host(item.host) + "/";
    append_type(link, item.type);
    return link + EscapeSelector(item.selector);
}

// "-200:1:name: Ann" is a Field with record "1" and text "name: Ann". A "-" line with fewer than
// two colons is Other, as are empty lines.
CsoLine ParseCsoLine(std::string_view line) {
    CsoLine parsed;
    if (line.empty()) return parsed;
    if (line.front() == '2') {
        parsed.kind = CsoLineKind::End;
        return parsed;
    }
    if (line.front() == '5') {
        parsed.kind = CsoLineKind::Message;
        // "501:No match" gives "No match". The minimum keeps substr from throwing on a line
        // shorter than four characters, which gives an empty text.
        parsed.text = std::string(line.substr(std::min<size_t>(4, line.size())));
        return parsed;
    }
    if (line.front() != '-') return parsed;
    const size_t first = line.find(':');
    if (first == std::string_view::npos) return parsed;
    const size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return parsed;
    parsed.kind = CsoLineKind::Field;
    parsed.record = std::string(line.substr(first + 1, second - first - 1));
    parsed.text = std::string(line.substr(second + 1));
    return parsed;
}

}  // namespace weblib_gopher
