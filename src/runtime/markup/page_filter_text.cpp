/*
 * Rewrites page text in two independent ways: message references are replaced in one pass from
 * left to right, while includes are replaced one by one with a new search from the start after
 * each. ExpandIncludes drives the second way, taking position and value from FindInclude and the
 * replacement from the caller's functions. EventTextAt is a helper for callers that look into an
 * include's value.
 */
#include "runtime/markup/page_filter_text.h"

#include <algorithm>
#include <cstring>

namespace page_filter {

namespace {

// Line breaks are not blanks, so one between the include's words makes the match fail, and one in
// an unquoted value becomes part of it.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::size_t SkipBlanks(const std::u16string& text, std::size_t at) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    return at;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The lower-case word at the position in any case; moves past it when found.
bool TakeWord(const std::u16string& text, std::size_t& at, const char* word) {
    // Works on a copy of the position, so a failed match leaves the caller's untouched. Only the
    // text is lowered, so the word must be given in lower case.
    std::size_t i = at;
    for (const char* w = word; *w != 0; ++w, ++i)
        if (i >= text.size() || Lower(text[i]) != static_cast<char16_t>(*w)) return false;
    at = i;
    return true;
}

// Moves past the include's words up to and including "="; false when the
// comment is no include.
bool TakeIncludeWords(const std::u16string& text, std::size_t& at, IncludeWords words) {
    at = SkipBlanks(text, at);
    // The order is fixed, but blanks between the words are not required: "execcgi=" passes. With
    // Optional even "<!--#=x-->" is an include.
    for (const char* word : {"exec", "cgi"}) {
        if (TakeWord(text, at, word))
            at = SkipBlanks(text, at);
        else if (words == IncludeWords::Required)
            return false;
    }
    if (at >= text.size() || text[at] != u'=') return false;
    ++at;
    return true;
}

}  // namespace

std::u16string ReplaceMessageReferences(std::u16string text, long largest,
                                        const std::function<bool(long, std::u16string&)>& lookup) {
    std::size_t at = text.find(u'@');
    while (at != std::u16string::npos) {
        std::size_t end = at + 1;
        long number = 0;
        while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') {
            const long digit = text[end] - u'0';
            // The test comes before the multiplication, so a long run of digits cannot overflow.
            // With largest 65535, 6553 followed by 5 gives 65535, as (65535 - 5) / 10 is 6553;
            // followed by 6 the bound is 6552 and the number is set to largest.
            number = number > (largest - digit) / 10 ? largest : number * 10 + digit;
            ++end;
        }
        std::u16string replacement;
        // An "@" without digits never reaches lookup; it stays and the search goes on just behind
        // it.
        if (end == at + 1 || !lookup(number, replacement)) {
            at = text.find(u'@', at + 1);
            continue;
        }
        text.replace(at, end - at, replacement);
        at = text.find(u'@', at + replacement.size());
    }
    return text;
}

bool FindInclude(const std::u16string& text, IncludeWords words, Include& found) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t start = text.find(u"<!--#", from);
        if (start == std::u16string::npos) return false;
        const std::size_t end = text.find(u"-->", start);
        // With no "-->" after this opener, no later opener can be complete either.
        if (end == std::u16string::npos) return false;
        std::size_t at = start + 5;
        if (!TakeIncludeWords(text, at, words)) {
            // Resumes inside the rejected comment, so an include opener within it is still found.
            from = start + 1;
            continue;
        }
        at = SkipBlanks(text, at);
        std::size_t value_end;
        if (at < text.size() && (text[at] == u'"' || text[at] == u'\'')) {
            const char16_t quote = text[at++];
            value_end = text.find(quote, at);
        } else {
            // An unquoted value ends only at a blank or the end of the text: "cgi=go x-->" gives
            // "go", "cgi=go-->" gives "go-->".
            value_end = at;
            while (value_end < text.size() && !IsBlank(text[value_end])) ++value_end;
        }
        // A quote that is never closed lets the value run to the end of the text; the length to
        // replace still ends at the "-->".
        if (value_end == std::u16string::npos) value_end = text.size();
        found.start = start;
        found.length = end - start + 3;
        found.value = text.substr(at, value_end - at);
        return true;
    }
}

std::size_t EventTextAt(const std::u16string& value, SchemeCase scheme_case) {
    static const std::u16string kScheme = u"event://";
    if (scheme_case == SchemeCase::Exact) {
        const std::size_t at = value.find(kScheme);
        return at == std::u16string::npos ? at : at + kScheme.size();
    }
    const auto found = std::search(value.begin(), value.end(), kScheme.begin(), kScheme.end(),
                                   [](char16_t a, char16_t b) { return Lower(a) == b; });
    return found == value.end() ? std::u16string::npos : static_cast<std::size_t>(found - value.begin()) + kScheme.size();
}

void ExpandIncludes(std::u16string& text, IncludeWords words, const IncludeCalls& calls) {
    unsigned called = 0;
    bool limit_said = false;
    Include include;
    while (FindInclude(text, words, include)) {
        if (calls.before) calls.before(text);
        std::u16string replacement;
        if (called < kIncludeCallLimit) {
            // Without a result the replacement stays empty, so the include is cut out and called
            // does not grow.
            if (std::optional<std::u16string> expanded = calls.expand(include)) {
                ++called;
                replacement = std::move(*expanded);
            }
        } else if (!limit_said) {
            limit_said = true;
            if (calls.limit_reached) calls.limit_reached();
        }
        // Replacing happens past the limit too, with an empty string: the text then shrinks at
        // each turn instead of the same include being found again.
        text.replace(include.start, include.length, replacement);
        if (calls.after) calls.after(text);
    }
}

}  // namespace page_filter
