#pragma once
// The pure parts of the Gopher gateway: an address split into item type,
// selector and query, the command sent for it, menu lines read as items with
// their links, and the lines of a CSO answer. No I/O and no globals beyond the
// constant table of acceptable selector bytes.

#include <optional>
#include <string>
#include <string_view>

namespace weblib_gopher {

// Lines longer than this lose the rest.
inline constexpr std::size_t kLineLimit = 1023;
// The host that Gopher servers name in their error items (type "0", port 1,
// no selector).
inline constexpr const char *kErrorHost = "error.host";

struct GopherAddress {
    char type = '1';
    std::string selector;   // still escaped, with its leading "/" for "/1/..."
    std::string query;      // after the first "?" of an index item ("7", "2")
};

// path: the address's path with punctuation ("/", "/1/docs", "/7/find?a+b").
GopherAddress SplitGopherPath(std::string_view path);

// What de_escape does, as a string (a decoded NUL stays in it).
std::string DeEscape(std::string_view escaped);

// The line sent to the server, CR LF included; none when the selector (after
// decoding) or the query holds a control character.
std::optional<std::string> GopherCommand(const GopherAddress &address);

struct MenuItem {
    char type = '\0';
    std::string display;
    std::string selector;
    std::string host;        // "host:port", or the host alone for port "0"
    bool has_port = false;   // false: a bad item, shown as it came
};

MenuItem ParseMenuLine(std::string_view line);
// "." alone ends a menu (the reader has dropped the CR before the LF).
bool EndsMenu(std::string_view line);
// Types "3" and "i", and the servers' error item: shown as text only.
bool IsTextOnly(const MenuItem &item);

struct ItemKind {
    const char *kind;
    const char *alt;
    const char *type;      // for the icon, or null
    const char *encoding;  // for the icon, or null
};
const ItemKind &KindOf(char type);

// The href of an item, every byte that could leave it escaped.
std::string MenuLink(const MenuItem &item);
// Bytes outside "a-zA-Z0-9./-_$" as "%" and two lower-case hex digits.
std::string EscapeSelector(std::string_view selector);
bool IsAcceptable(unsigned char byte);

enum class CsoLineKind { End, Message, Field, Other };
struct CsoLine {
    CsoLineKind kind = CsoLineKind::Other;
    std::string record;  // Field: between the first and second ":"
    std::string text;    // Field: after the second ":"; Message: from the fifth character
};
CsoLine ParseCsoLine(std::string_view line);

}  // namespace weblib_gopher
