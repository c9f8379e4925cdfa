#pragma once
// The text rules of page filters, shared by the page windows and the web
// server: message references ("@" and digits) and server-side includes
// ("<!--#exec cgi=VALUE-->"). Text in, text out: whatever needs a script, a
// program or a form comes through the caller's functions.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace page_filter {

// Replaces each "@" and the digits after it by what lookup gives for their
// number (a number past `largest` reads as `largest`); a false lookup leaves the
// reference. Inserted text is not searched again.
std::u16string ReplaceMessageReferences(std::u16string text, long largest,
                                        const std::function<bool(long, std::u16string&)>& lookup);

// Whether "exec" and "cgi" must stand between "<!--#" and "=" (any case, blanks
// around them), or may each be left out.
enum class IncludeWords { Required, Optional };
// How "event://" is found in an include's value.
enum class SchemeCase { Exact, AnyCase };

// The first complete include: [start, start + length) runs through its first
// "-->"; the value is read past it when unquoted.
struct Include {
    std::size_t start = 0;
    std::size_t length = 0;
    std::u16string value;
};
bool FindInclude(const std::u16string& text, IncludeWords words, Include& found);

// Where the event text of an include's value begins (just after "event://");
// npos when the value names no event.
std::size_t EventTextAt(const std::u16string& value, SchemeCase scheme_case);

// How many includes of one page may call a handler or a program. An include
// that loops (a handler answering itself) ends there: past the limit includes
// are removed without a call.
inline constexpr unsigned kIncludeCallLimit = 100;

struct IncludeCalls {
    // The include's replacement; nothing when no handler or program was called
    // for it (it is removed, and does not count towards the limit).
    std::function<std::optional<std::u16string>(const Include&)> expand;
    // Around each include: the page's form values handed out of the text and
    // written back into it. Either may be empty.
    std::function<void(std::u16string&)> before;
    std::function<void(std::u16string&)> after;
    // Called once, when the first include past the limit is removed.
    std::function<void()> limit_reached;
};

// Replaces includes one at a time, each time searching again from the start,
// so that the text an include inserts is expanded too; ends when no complete
// include is left.
void ExpandIncludes(std::u16string& text, IncludeWords words, const IncludeCalls& calls);

}  // namespace page_filter
