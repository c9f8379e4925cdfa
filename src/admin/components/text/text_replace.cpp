/*
 * A left-to-right scan copies the stretches between matches; the parameter form repeats it per
 * value on the previous result. An inserted value can therefore be substituted again: "%2" with
 * values "x" and "%1" becomes "%1", then "x".
 */
#include "admin/components/text/text_replace.h"

std::u16string TextReplace_String(const std::u16string& text, const std::u16string& search,
                                  const std::u16string& replacement) {
    if (search.empty()) return text;
    std::u16string result;
    std::size_t from = 0;
    for (std::size_t found = text.find(search); found != std::u16string::npos; found = text.find(search, from)) {
        result.append(text, from, found - from);
        result += replacement;
        // Matches never overlap: searching "aa" in "aaa" replaces once and keeps the last "a".
        from = found + search.size();
    }
    result.append(text, from, std::u16string::npos);
    return result;
}

std::u16string TextReplace_Parameters(std::u16string text, const std::vector<std::u16string>& values) {
    for (std::size_t number = values.size(); number >= 1; --number) {
        std::u16string marker = u"%";
        for (char digit : std::to_string(number)) marker += static_cast<char16_t>(digit);
        text = TextReplace_String(text, marker, values[number - 1]);
    }
    return text;
}
