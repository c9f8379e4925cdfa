// Wildcard templates on arbitrary text: the input is split at its first two
// NULs into a template, a replacement and a subject, matched as text and as
// URL, and stringitized.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_record.h"
#include "library/rules/pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    HTThdGlobals *record = fuzz::NextRequestRecord();
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t first = input.find('\0');
    const size_t second = first == std::string::npos ? std::string::npos : input.find('\0', first + 1);
    const std::string pattern_text = input.substr(0, first);
    const std::string replacement_text =
        first == std::string::npos ? "*" : input.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    const std::string subject = second == std::string::npos ? pattern_text : input.substr(second + 1);
    HTPattern *pattern = HTPattern_new(pattern_text.c_str());
    HTPattern *replacement = HTPattern_new(replacement_text.c_str());
    HTPattern_match(pattern, replacement, subject.c_str(), 1, record);
    HTPattern_match(pattern, nullptr, subject.c_str(), 0, record);
    HTPattern_url_matchEx(pattern, replacement, subject.c_str(), 0, record);
    std::free(HTPattern_stringitize(pattern));
    HTPattern_firstWild(pattern, subject.c_str());
    HTAA_templateMatch(pattern_text.c_str(), subject.c_str());
    HTRanNumPat_free(HTRanNumPat_new(subject.c_str()));
    HTPattern_free(pattern);
    HTPattern_free(replacement);
    return 0;
}
