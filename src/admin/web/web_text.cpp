/*
 * Does the text work of a web request, from received bytes to the answer's head and body, with no
 * socket, file or script access of its own; callers pass functions for what must be looked up.
 * RequestReader gathers bytes until a request is complete or refused, and the head then yields the
 * URL, which CutSessionMarker and LookupUrl turn into a session number and a file path or event
 * target. On the way out, ModifyOutbound writes into links the same marker that CutSessionMarker
 * later removes, and the answer functions encode the text and count its bytes. Only RequestReader
 * keeps state between calls.
 */
#include "admin/web/web_text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace web {

namespace {

// The cast matters: tolower is undefined for negative values, which a plain char from 0x80 up may
// have.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualsNoCase(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// A carriage return is dropped only at the end, where a header line split at '\n' leaves one.
std::string Trim(const std::string& text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
    return text.substr(start, end - start);
}

// Gives -1 for anything but a hex digit, so callers can test and convert with the same function.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// A word that would run past the end of the text does not match. The order of the two size tests
// matters: at > size is ruled out before the unsigned subtraction could wrap.
bool StartsWithNoCase(const std::string& text, std::size_t at, const char* word) {
    const std::size_t n = std::strlen(word);
    if (at > text.size() || text.size() - at < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (Lower(text[at + i]) != Lower(word[i])) return false;
    return true;
}

// ---- requests ----

RequestReader::State RequestReader::Add(const char* bytes, std::size_t count) {
    // Any state but NeedMore is final: later bytes are ignored and the same state is given again.
    if (state_ != State::NeedMore) return state_;
    // Capacity at least doubles, so a large body arriving in small reads is not copied again for
    // each of them.
    if (received_.capacity() < received_.size() + count)
        received_.reserve(std::max(received_.capacity() * 2, received_.size() + count));
    received_.append(bytes, count);
    state_ = Settle();
    return state_;
}

// Works in two stages: first it looks for the blank line that ends the head, then, with head_end_
// set, it only compares the bytes received with the length. For "GET / HTTP/1.0\r\n\r\n" the first
// newline is at 15, so head_end_ is 15 and body_start_ 18; the head keeps its last '\r'.
RequestReader::State RequestReader::Settle() {
    if (head_end_ == std::string::npos) {
        // A blank line may straddle the last read: look two bytes back.
        std::size_t from = scanned_ >= 2 ? scanned_ - 2 : 0;
        for (std::size_t p = received_.find('\n', from); p != std::string::npos; p = received_.find('\n', p + 1)) {
            if (p + 1 < received_.size() && received_[p + 1] == '\n') {
                head_end_ = p;
                body_start_ = p + 2;
                break;
            }
            if (p + 2 < received_.size() && received_[p + 1] == '\r' && received_[p + 2] == '\n') {
                head_end_ = p;
                body_start_ = p + 3;
                break;
            }
        }
        if (head_end_ == std::string::npos) {
            // Remembered so that the next call does not search the whole head again.
            scanned_ = received_.size();
            return received_.size() > kMaxHeadBytes ? TooLarge() : State::NeedMore;
        }
        // One large read can bring the blank line and too long a head together, so the limit is
        // tested here as well.
        if (head_end_ > kMaxHeadBytes) return TooLarge();
        const long long length = ContentLength(received_.substr(0, head_end_));
        if (length < 0) return State::BadLength;
        if (static_cast<std::uint64_t>(length) > kMaxBodyBytes) return State::BodyTooLarge;
        length_ = static_cast<std::uint64_t>(length);
    }
    // body_start_ is never past the received bytes, so the subtraction cannot wrap. Bytes beyond
    // the length do not prevent completion; Body leaves them out.
    return received_.size() - body_start_ >= length_ ? State::Complete : State::NeedMore;
}

// Over the head limit: a request line that alone fills it is a URI too long
// (414); otherwise the header lines are (431).
RequestReader::State RequestReader::TooLarge() const {
    const std::size_t line_end = received_.find('\n');
    return line_end == std::string::npos || line_end > kMaxHeadBytes ? State::RequestLineTooLarge
                                                                     : State::HeadTooLarge;
}

std::string RequestReader::Head() const {
    return head_end_ == std::string::npos ? std::string() : received_.substr(0, head_end_);
}

// Gives at most length_ bytes, and fewer while the body is still arriving.
std::string RequestReader::Body() const {
    if (head_end_ == std::string::npos || body_start_ >= received_.size()) return {};
    return received_.substr(body_start_, static_cast<std::size_t>(length_));
}

// Gives 0 when there is no such header and -1 when its value is empty or holds anything but
// digits. The first matching line decides. The name is compared without regard to case or the
// blanks around it.
long long ContentLength(const std::string& head) {
    std::size_t line_start = head.find('\n');  // the request line is no header
    while (line_start != std::string::npos) {
        ++line_start;
        std::size_t line_end = head.find('\n', line_start);
        const std::string line =
            head.substr(line_start, line_end == std::string::npos ? std::string::npos : line_end - line_start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && EqualsNoCase(Trim(line.substr(0, colon)), "content-length")) {
            const std::string value = Trim(line.substr(colon + 1));
            if (value.empty()) return -1;
            long long number = 0;
            for (char c : value) {
                if (c < '0' || c > '9') return -1;
                // Stops while number * 10 + 9 still fits in a long long. Settle then finds the
                // result above its body limit.
                if (number > (LLONG_MAX - 9) / 10) return LLONG_MAX;  // far beyond any limit
                number = number * 10 + (c - '0');
            }
            return number;
        }
        line_start = line_end;
    }
    return 0;
}

// Takes the second word of the request line: "GET /a?b=1 HTTP/1.0" gives "/a?b=1". Only blanks and
// tabs are skipped between the words, so a line with a method alone gives "" and does not run on
// into the headers.
std::string RequestUrl(const std::string& head) {
    auto ends_token = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t p = 0;
    while (p < head.size() && !ends_token(head[p])) ++p;
    while (p < head.size() && (head[p] == ' ' || head[p] == '\t')) ++p;
    const std::size_t start = p;
    while (p < head.size() && !ends_token(head[p])) ++p;
    return head.substr(start, p - start);
}

// Decoding only shrinks the text, so it is done in place: a 16 MiB form
// value costs one pass and no second buffer.
void DecodeString(std::string& text) {
    const std::size_t size = text.size();
    std::size_t written = 0;
    for (std::size_t i = 0; i < size; ++i) {
        char c = text[i];
        if (c == '+') {
            // '+' stands for a blank in form encoding; a real plus sign arrives as %2B.
            c = ' ';
        } else if (c == '%' && i + 2 < size && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            c = static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        }
        // written never passes i, so no character is overwritten before it has been read.
        text[written++] = c;
    }
    text.resize(written);
}

// Reads one field and moves pos behind it; callers repeat until false. In "a=1&&b" the first call
// gives a and "1" and leaves pos at 3, the second skips both '&' and gives b with an empty value,
// the third returns false. An empty name also returns false. Only the value is decoded.
bool CrackFormParams(const std::string& text, std::size_t* pos, std::string& name, std::string& value) {
    value.clear();
    std::size_t p = text.find_first_not_of('&', *pos);
    if (p == std::string::npos) p = text.size();
    const std::size_t name_end = std::min(text.find_first_of("=&", p), text.size());
    name.assign(text, p, name_end - p);
    *pos = name_end;
    if (name.empty()) return false;
    p = name_end;
    if (p < text.size() && text[p] == '=') {
        const std::size_t value_end = std::min(text.find('&', p + 1), text.size());
        value.assign(text, p + 1, value_end - p - 1);
        p = value_end;
    }
    // Decoded only after the field was cut out, so an encoded %26 or %3D in a value does not split
    // it.
    DecodeString(value);
    *pos = p;
    return true;
}

// ---- events ----

std::string ProcessEventName(const std::string& text, std::vector<std::string>* args) {
    std::size_t first = 0;
    while (first < text.size() && !IsSeparator(text[first])) ++first;
    if (first == text.size()) return text;
    std::string rest = text.substr(first + 1);
    while (!rest.empty()) {
        std::size_t next = 0;
        while (next < rest.size() && !IsSeparator(rest[next])) ++next;
        if (args != nullptr) args->push_back(rest.substr(0, next));
        if (next == rest.size()) break;
        rest = rest.substr(next + 1);
    }
    return text.substr(0, first);
}

std::string StripEventName(const std::string& text) { return ProcessEventName(text, nullptr); }

// Picks the type a form value gets from its text alone. Only plain digits make an Int, so "-5" and
// "1.5" stay strings, and "007" becomes 7. An empty value returns the FormValue as constructed.
FormValue ClassifyFormValue(const std::string& value) {
    FormValue result;
    if (value.empty()) return result;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        long long number = 0;
        // Held at INT_MAX after each digit, so no length of input overflows: "99999999999" gives
        // 2147483647.
        for (char c : value) number = std::min<long long>(number * 10 + (c - '0'), INT_MAX);
        result.kind = FormValue::Kind::Int;
        result.number = static_cast<int>(number);
        return result;
    }
    if (EqualsNoCase(value, "true") || EqualsNoCase(value, "false")) {
        result.kind = FormValue::Kind::Bool;
        result.flag = EqualsNoCase(value, "true");
        return result;
    }
    result.kind = FormValue::Kind::String;
    result.text = value;
    return result;
}

// ---- files ----

bool IsTextFile(const std::string& name, std::string& type) {
    static const struct {
        const char* extension;
        const char* type;
    } kTypes[] = {
        {".gif", "image/gif"},   {".jpg", "image/jpg"},   {".jpeg", "image/jpeg"}, {".png", "image/png"},
        {".bmp", "image/bmp"},   {".htm", "text/html"},   {".html", "text/html"},  {".htmls", "text/html"},
        {".shtml", "text/html"}, {".shtm", "text/html"},  {".txt", "text/ascii"},  {".css", "text/css"},
        {".js", "text/javascript"},
    };
    type = "application/octet-stream";
    for (const auto& row : kTypes) {
        const std::size_t n = std::strlen(row.extension);
        if (name.size() >= n && StartsWithNoCase(name, name.size() - n, row.extension)) {
            type = row.type;
            break;
        }
    }
    return StartsWithNoCase(type, 0, "text/");
}

CacheInstructions ScanCacheInstructions(const std::u16string& page) {
    std::string text(page.size(), ' ');
    // Each character becomes exactly one byte. A '?' can match none of the words searched for,
    // whereas a narrowed character might.
    for (std::size_t i = 0; i < page.size(); ++i) text[i] = page[i] < 0x80 ? static_cast<char>(page[i]) : '?';
    CacheInstructions result;
    int state = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '>') {
            state = 0;
        } else if (c == '<' && state == 0) {
            state = 1;
        } else if (state == 1) {
            if (StartsWithNoCase(text, i, "cache-control") || StartsWithNoCase(text, i, "pragma")) state = 2;
        } else if (state == 2) {
            if (StartsWithNoCase(text, i, "must-revalidate") || StartsWithNoCase(text, i, "no-cache")) {
                result.kind = CacheInstructions::Kind::Reload;
                return result;
            }
            if (StartsWithNoCase(text, i, "max-age")) state = 3;
        } else if (state == 3 && c >= '0' && c <= '9') {
            long seconds = 0;
            for (std::size_t j = i; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j)
                seconds = std::min<long>(seconds * 10 + (text[j] - '0'), LONG_MAX / 10);
            result.kind = CacheInstructions::Kind::Expires;
            result.seconds = seconds;
            return result;
        }
    }
    return result;
}

// Tests what follows the mapped part of a URL before it is joined to a directory. LookupUrl does
// not decode percent escapes, so a name with '%' is refused as a whole. Only a segment that is
// exactly ".." is refused: "a/../b" is, "a..b" is not.
bool IsUnsafeRemainder(const std::string& remainder) {
    // The length 5 is needed: without it the string would end at its leading NUL and be empty.
    if (remainder.find_first_of(std::string("\0\\|$%", 5)) != std::string::npos) return true;
    std::size_t start = 0;
    while (start <= remainder.size()) {
        std::size_t end = remainder.find('/', start);
        if (end == std::string::npos) end = remainder.size();
        if (remainder.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

// ---- sessions ----

namespace {

const std::u16string kEventScheme = u"event://";

bool StartsWithNoCase16(const std::u16string& text, std::size_t at, const char* word) {
    const std::size_t n = std::strlen(word);
    if (at > text.size() || text.size() - at < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = text[at + i];
        // The range test comes before the cast, since narrowing could turn another character into
        // a matching letter: U+0161 would become 'a'.
        if (c >= 0x80 || Lower(static_cast<char>(c)) != Lower(word[i])) return false;
    }
    return true;
}

bool IsAlpha16(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A value that names another site: a scheme (letters, then letters, digits,
// '+', '-' or '.', then ':') or a network path.
bool NamesOtherSite(const std::u16string& text, std::size_t start) {
    if (text.compare(start, 2, u"//") == 0) return true;
    if (start >= text.size() || !IsAlpha16(text[start])) return false;
    for (std::size_t p = start + 1; p < text.size(); ++p) {
        const char16_t c = text[p];
        if (c == ':') return true;
        if (!(IsAlpha16(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
    }
    return false;
}

}  // namespace

void MinimalModifyOutbound(std::u16string& text) {
    const std::u16string with = u"event%3A%2F%2F";
    for (std::size_t p = text.find(kEventScheme); p != std::u16string::npos; p = text.find(kEventScheme, p)) {
        text.replace(p, kEventScheme.size(), with);
        // Moves past the replacement, which does not hold the scheme itself, so each place is
        // changed once.
        p += with.size();
    }
}

// Appends the session marker to the values of action and href: with id 7, href="/a.html" becomes
// href="/a.html?SESSION:7". Values that name another site are left alone, so the session number is
// not put into those links.
void ModifyOutbound(std::u16string& text, std::uint32_t id) {
    // Must come first: once its colon is written as %3A, an event link no longer looks like a
    // scheme to NamesOtherSite and gets the marker too.
    MinimalModifyOutbound(text);
    std::u16string marker = u"?SESSION:";
    for (char c : std::to_string(id)) marker.push_back(static_cast<char16_t>(c));
    std::size_t p = 0;
    while (p < text.size()) {
        if (!StartsWithNoCase16(text, p, "action") && !StartsWithNoCase16(text, p, "href")) {
            ++p;
            continue;
        }
        const std::size_t word_end = p + 1;
        std::size_t q = text.find(u'=', p);
        // With no '=' left in the text, no later word can have a value either.
        if (q == std::u16string::npos) return;
        ++q;
        while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
        if (q >= text.size()) return;
        std::size_t value_start = q;
        std::size_t insert_at;
        if (text[q] == '"' || text[q] == '\'') {
            value_start = q + 1;
            const std::size_t close = text.find(text[q], q + 1);
            insert_at = close == std::u16string::npos ? text.size() : close;
        } else {
            std::size_t e = q;
            while (e < text.size() && text[e] != ' ' && text[e] != '\t') ++e;
            insert_at = e;
        }
        if (NamesOtherSite(text, value_start)) {
            p = word_end;
            continue;
        }
        text.insert(insert_at, marker);
        // Goes on at the inserted marker, behind the value, so words inside the value are not
        // taken for attributes.
        p = insert_at;
    }
}

// Removes the marker and all that follows it, with one slash before it: "/page/?SESSION:12"
// becomes "/page" and 12 is returned. Without a marker the URL is unchanged and the result is -1;
// a negative number or one without digits gives 0.
long long CutSessionMarker(std::string& url) {
    static const std::string kMarker = "?SESSION:";
    const std::size_t at = url.find(kMarker);
    if (at == std::string::npos) return -1;
    const std::string tail = url.substr(at + kMarker.size());
    std::size_t cut = at;
    if (cut > 0 && url[cut - 1] == '/') --cut;
    url.erase(cut);
    std::size_t p = 0;
    bool negative = false;
    if (p < tail.size() && (tail[p] == '+' || tail[p] == '-')) negative = tail[p++] == '-';
    long long number = 0;
    // The bound stops the loop long before overflow, yet still lets the result exceed any 32-bit
    // session id, so too large a number is not cut down to a valid one.
    while (p < tail.size() && tail[p] >= '0' && tail[p] <= '9' && number < (1ll << 40))
        number = number * 10 + (tail[p++] - '0');
    return negative ? 0 : number;
}

// ---- URL map ----

Lookup LookupUrl(std::string url, const std::string& root_url, const std::vector<const WebCoreMap*>& slots,
                 const std::function<bool(const std::string&)>& exists) {
    Lookup found;
    // A root URL of "/" is left alone, as the replacement would change nothing.
    if (url == "/" && !EqualsNoCase(root_url, "/")) url = root_url;
    if (url.empty() || url[0] != '/') url.insert(0, "/");
    for (int pass = 0; pass < 2; ++pass) {
        for (const WebCoreMap* entry : slots) {
            if (entry == nullptr) continue;
            if ((pass == 0) != (entry->type != kMapRecursive)) continue;
            const std::size_t length = entry->url.size();
            if (url.size() < length) continue;
            bool same = true;
            for (std::size_t i = 0; i < length && same; ++i) same = Lower(url[i]) == Lower(entry->url[i]);
            if (!same) continue;
            // A match must end at a path boundary: "/doc" covers "/doc/x" but not "/docs". An
            // entry that itself ends in '/' has the boundary already.
            if (url.size() > length && !(length > 0 && entry->url[length - 1] == '/') && url[length] != '/') continue;
            std::string remainder = url.substr(length);
            const std::size_t query = remainder.find('?');
            if (query != std::string::npos) remainder.erase(query);
            if (!remainder.empty() && remainder[0] == '/') remainder.erase(0, 1);
            if (entry->target.find("event://") != std::string::npos) {
                found.target = remainder.empty() ? entry->target : entry->target + "/" + remainder;
                found.entry = entry;
                return found;
            }
            // Entries that are not recursive reach only names directly in their directory.
            if (remainder.find('/') != std::string::npos && entry->type != kMapRecursive) continue;
            if (IsUnsafeRemainder(remainder)) {
                // Ends the whole lookup, so no later entry gets to try the same remainder.
                found.unsafe = true;
                return found;
            }
            std::string path = entry->target;
            std::replace(path.begin(), path.end(), '\\', '/');
            if (!path.empty() && path.back() != '/') path.push_back('/');
            path += remainder;
            if (exists(path)) {
                found.target = path;
                found.entry = entry;
                return found;
            }
        }
    }
    return found;
}

// ---- output ----

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The second half of the pair is used up here; otherwise the next turn would treat it
            // as a lone surrogate.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string Latin1ToUtf16(const std::string& text) {
    std::u16string out(text.size(), u' ');
    // Without the unsigned cast, byte 0xE9 could be sign-extended to U+FFE9 where U+00E9 is meant.
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
    return out;
}

// The lead byte alone decides how many bytes a character takes. E2 82 AC has two more: 0x2, then
// 0x82, then 0x20AC. A code from 0x10000 up is stored as a surrogate pair.
std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // The shift leaves the lead byte's own bits: 5 for a two-byte character, 4 for three and 3
        // for four.
        char32_t code = extra ? c & (0x3F >> extra) : c;
        // Stops at the end of the text, so a character cut off there is made from the bytes that
        // are present.
        for (int k = 1; k <= extra && i + k < text.size(); ++k) code = (code << 6) | (text[i + k] & 0x3F);
        i += 1 + extra;
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

// Gives a whole answer, status line included, so no AnswerHead goes before it. A code without a
// page gives an empty string.
std::string BuiltInPage(int code) {
    auto page = [](const char* status, const char* title, const char* heading, const char* line) {
        return std::string("HTTP/1.0 ") + status + "\nContent-Type: text/html\n\n<HTML><HEAD>\n<TITLE>" + title +
               "</TITLE>\n</HEAD><BODY>\n<H1>" + heading + "</H1>\n" + line + "\n</BODY></HTML>\n";
    };
    switch (code) {
        case 403:
            return page("403 Forbidden", "403 Access Denied", "Access Denied", "The file you requested is not available.");
        case 412:
            return page("412 Expired", "412 Session Expired", "Session Expired",
                        "Your browser has been idle too long, and your session has expired. Return to the <a "
                        "href=\"/\">home page</a> and try again.");
        case 501:
            return page("501 Not Implemented", "501 Not Implemented", "Not Implemented",
                        "The method could not be invoked because no listener for the event was provided.");
        default:
            return {};
    }
}

std::string ErrorStatusLine(int code) {
    switch (code) {
        case 403: return "HTTP/1.0 403 Forbidden";
        case 412: return "HTTP/1.0 412 Expired";
        case 501: return "HTTP/1.0 501 Not Implemented";
        default: return "HTTP/1.0 200 OK";
    }
}

// Code 0 means a normal answer. The length is counted in bytes of the body as sent, and the empty
// line at the end separates the head from it.
std::string AnswerHead(const std::string& type, std::size_t length, int code) {
    std::string head = code != 0 ? ErrorStatusLine(code) : std::string("HTTP/1.0 200 OK");
    head += "\nContent-Type: ";
    head += type;
    head += "\nContent-Length: ";
    head += std::to_string(length);
    head += "\n\n";
    return head;
}

TextAnswer EncodeTextAnswer(const std::u16string& shown, const std::string& type, int code) {
    TextAnswer answer;
    answer.body = Utf16ToUtf8(shown);
    // The body is encoded first because the head needs its size in UTF-8: "é" is one character but
    // two bytes.
    answer.head = AnswerHead(type + "; charset=utf-8", answer.body.size(), code);
    return answer;
}

// Takes the text by value, since the rewriting changes it and the caller's copy must stay as it
// was.
TextAnswer PlainTextAnswer(std::u16string text, const std::string& type, int code) {
    MinimalModifyOutbound(text);
    return EncodeTextAnswer(text, type, code);
}

// Any code other than 400, 408, 413 and 414 gets the wording of 431, but keeps its own number in
// the status line.
std::string LimitPage(int code) {
    const char* reason = code == 400   ? "Bad Request"
                         : code == 408 ? "Request Timeout"
                         : code == 413 ? "Content Too Large"
                         : code == 414 ? "URI Too Long"
                                       : "Request Header Fields Too Large";
    const std::string status = std::to_string(code) + " " + reason;
    return "HTTP/1.0 " + status + "\nContent-Type: text/html\n\n<HTML><HEAD>\n<TITLE>" + status +
           "</TITLE>\n</HEAD><BODY>\n<H1>" + reason + "</H1>\n</BODY></HTML>\n";
}

// ---- output filters ----

std::u16string FilterMessages(std::u16string text, const std::function<bool(long, std::u16string&)>& lookup) {
    return page_filter::ReplaceMessageReferences(std::move(text), 2147483647L, lookup);
}

bool FindInclude(const std::u16string& text, Include& found) {
    return page_filter::FindInclude(text, page_filter::IncludeWords::Required, found);
}

// Keeps what follows the first empty line: "Content-Type: text/html\n\nHi" gives "Hi". The second
// search finds the end of a head whose lines end in "\r\n". Output without an empty line is
// returned whole.
std::u16string DropProgramHead(const std::u16string& output) {
    std::size_t at = output.find(u"\n\n");
    if (at != std::u16string::npos) return output.substr(at + 2);
    at = output.find(u"\n\r\n");
    if (at != std::u16string::npos) return output.substr(at + 3);
    return output;
}

// A cheap first test that may say true too often: "rename" holds "name" and is enough. False means
// that none of input, select, textarea and name occurs in any case.
bool MayHoldFormFields(const std::u16string& text) {
    // one look at each character: only the first letter of a word starts a comparison
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    const auto rest_is = [&](std::size_t at, const char* rest) {
        for (std::size_t i = 0; rest[i] != '\0'; ++i)
            if (at + 1 + i >= text.size() || lower(text[at + 1 + i]) != static_cast<char16_t>(rest[i])) return false;
        return true;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        switch (lower(text[at])) {
            case u'i':
                if (rest_is(at, "nput")) return true;
                break;
            case u's':
                if (rest_is(at, "elect")) return true;
                break;
            case u't':
                if (rest_is(at, "extarea")) return true;
                break;
            case u'n':
                if (rest_is(at, "ame")) return true;
                break;
            default:
                break;
        }
    }
    return false;
}

// Stricter than MayHoldFormFields: the word must directly follow '<' and end there, so "<input>"
// and "<select " count while "<inputs>" and a bare "input" do not. A tag name that ends the text
// counts too.
bool HoldsFieldTags(const std::u16string& text) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    for (std::size_t at = text.find(u'<'); at != std::u16string::npos; at = text.find(u'<', at + 1)) {
        for (const char* name : {"input", "select", "textarea"}) {
            std::size_t i = 0;
            while (name[i] != '\0' && at + 1 + i < text.size() && lower(text[at + 1 + i]) == static_cast<char16_t>(name[i]))
                ++i;
            if (name[i] != '\0') continue;
            const std::size_t after = at + 1 + i;
            if (after == text.size() || text[after] == u' ' || text[after] == u'\t' || text[after] == u'\n' ||
                text[after] == u'\r' || text[after] == u'>' || text[after] == u'/')
                return true;
        }
    }
    return false;
}

}  // namespace web
