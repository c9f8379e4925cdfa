#pragma once
// The text rules of the web server that need neither sockets nor the engine:
// request heads, %-decoding, form parameters, event texts, content types,
// caching words in pages, session markers in links and the URL map's lookup.
// Request texts are 8-bit: one char per received (or %-decoded) byte.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/markup/page_filter_text.h"

namespace web {

// ---- requests ----

inline constexpr std::size_t kMaxHeadBytes = 16384;
inline constexpr std::uint64_t kMaxBodyBytes = 16ull * 1024 * 1024;
inline constexpr int kRequestSeconds = 30;

// Collects one request as it arrives. The head search resumes where the last
// one stopped, and the buffer grows geometrically, so reading stays linear.
class RequestReader {
public:
    // RequestLineTooLarge: the request line alone is over the head limit.
    enum class State { NeedMore, Complete, RequestLineTooLarge, HeadTooLarge, BodyTooLarge, BadLength };

    State Add(const char* bytes, std::size_t count);
    State state() const { return state_; }
    bool HasHead() const { return head_end_ != std::string::npos; }
    // The head without its blank line, and the body cut to its announced length.
    std::string Head() const;
    std::string Body() const;
    std::size_t ReceivedBytes() const { return received_.size(); }

private:
    State Settle();
    State TooLarge() const;
    std::string received_;
    std::size_t scanned_ = 0;  // the blank line is not before this offset
    std::size_t head_end_ = std::string::npos;
    std::size_t body_start_ = 0;
    std::uint64_t length_ = 0;
    State state_ = State::NeedMore;
};

// The announced length: only from a header line named Content-Length (any
// case). -1 for a value that is not a plain decimal number; 0 without one.
long long ContentLength(const std::string& head);
// The second token of the request line; it ends at a space, tab, CR or LF.
std::string RequestUrl(const std::string& head);
// In place: '+' is a space, %XX the byte XX; anything else stays.
void DecodeString(std::string& text);
// The next name=value pair of text from *pos (the value %-decoded); false when
// there is none.
bool CrackFormParams(const std::string& text, std::size_t* pos, std::string& name, std::string& value);

// ---- events ----

// The event name of "name/arg/arg" (separators '/' and '\'), with its arguments.
std::string ProcessEventName(const std::string& text, std::vector<std::string>* args);
std::string StripEventName(const std::string& text);

// A posted value as the handler sees it.
struct FormValue {
    enum class Kind { Null, Int, Bool, String } kind = Kind::Null;
    int number = 0;
    bool flag = false;
    std::string text;
};
FormValue ClassifyFormValue(const std::string& value);

// ---- files ----

// The content type of a name by its extension, and whether it goes out as text.
bool IsTextFile(const std::string& name, std::string& type);

struct CacheInstructions {
    enum class Kind { Expires, Reload } kind = Kind::Expires;
    long seconds = 10800;  // for Expires: the lifetime from loading
};
// Caching words inside the tags of a page (cache-control / pragma, then
// no-cache, must-revalidate or max-age=N).
CacheInstructions ScanCacheInstructions(const std::u16string& page);

// True when a file remainder from a URL could leave its directory or make the
// loader expand something: a ".." segment, NUL, '\', '|', '$' or '%'.
bool IsUnsafeRemainder(const std::string& remainder);

// ---- sessions ----

// "event://" becomes "event%3A%2F%2F" (links come back here decoded).
void MinimalModifyOutbound(std::u16string& text);
// That, and the marker "?SESSION:id" after every href/action value, except
// values that name another site (a scheme such as http: or mailto:, or "//").
void ModifyOutbound(std::u16string& text, std::uint32_t id);
// Cuts the marker (and a '/' before it) off the URL: the id read after it
// (0 when it is no number), or -1 when the URL has none.
long long CutSessionMarker(std::string& url);

// ---- URL map ----

enum URLMAPTYPE { kMapPlain = 0, kMapRecursive = 1, kMapProgram = 2 };

struct WebCoreMap {
    std::string url;
    std::string target;
    URLMAPTYPE type = kMapPlain;
};

struct Lookup {
    std::string target;               // empty: nothing answers
    const WebCoreMap* entry = nullptr;
    bool unsafe = false;              // a file remainder was refused
};

// The two-pass lookup over the slots (NULL slots skipped); exists says whether
// a file path can be loaded.
Lookup LookupUrl(std::string url, const std::string& root_url, const std::vector<const WebCoreMap*>& slots,
                 const std::function<bool(const std::string&)>& exists);

// ---- output ----

std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Latin1ToUtf16(const std::string& text);
std::u16string Utf8ToUtf16(const std::string& text);
// The built-in page of 403, 412 or 501; empty for any other code.
std::string BuiltInPage(int code);
// The status line a mapped page of that error code goes out with.
std::string ErrorStatusLine(int code);
// The head of a full answer: the status line of the code (0: 200), the type and the length.
std::string AnswerHead(const std::string& type, std::size_t length, int code = 0);
// A text page's answer, split so the two can go out in one write.
struct TextAnswer {
    std::string head;
    std::string body;
};
// Text already rewritten as it should be shown: UTF-8, the type naming that charset.
TextAnswer EncodeTextAnswer(const std::u16string& shown, const std::string& type, int code = 0);
// A page with no session rewriting; the cache and a live answer share it so they cannot differ.
TextAnswer PlainTextAnswer(std::u16string text, const std::string& type, int code = 0);
std::string LimitPage(int code);  // 400, 408, 413, 414 and 431

bool StartsWithNoCase(const std::string& text, std::size_t at, const char* word);

// ---- output filters ----

// Replaces each "@" and the digits after it by what lookup gives for their
// number (capped at 2147483647); a false lookup leaves the reference. Inserted
// text is not searched again.
std::u16string FilterMessages(std::u16string text, const std::function<bool(long, std::u16string&)>& lookup);

// The first complete "<!--#exec cgi=VALUE" comment: both words are required
// here, and "event://" is written in lower case.
using Include = page_filter::Include;
bool FindInclude(const std::u16string& text, Include& found);
// A program's output without its head (through the first blank line).
std::u16string DropProgramHead(const std::u16string& output);
// False only when the text cannot hold a form field nor any tag with a name
// attribute (none of the words input, select, textarea, name in any case):
// handing such a page to the form properties would change no property.
bool MayHoldFormFields(const std::u16string& text);

// Whether the page holds a form field's tag ("<input", "<select" or
// "<textarea", any letter case, as a whole tag name). Only such a page is
// worth the markup writer's text after its fields were written back: every
// other page goes out as it was written, since the writer's form of a page
// (white space of <pre> and script text folded, empty elements closed as
// "<span/>") is not what browsers read it as.
bool HoldsFieldTags(const std::u16string& text);

}  // namespace web
