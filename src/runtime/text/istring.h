#pragma once
// istring: an sstring whose comparisons ignore case (unit by unit, as tolower16
// maps it). Comparing any string with an istring on either side ignores case.

#include "runtime/text/sstring.h"

class istring : public sstring {
public:
    istring() = default;
    istring(const char* text, unsigned int start = 0, unsigned int count = npos);
    istring(const unsigned char* text, unsigned int start = 0, unsigned int count = npos);
    istring(const unsigned short* text, unsigned int start = 0, unsigned int count = npos);
    istring(const sstring& other, unsigned int start = 0, unsigned int count = npos);
    istring(const istring& other) = default;
    istring& operator=(const istring& other) = default;
    using sstring::operator=;

    using sstring::compare;
    int compare(const unsigned char* text, unsigned int count = npos) const override;
    int compare(const unsigned short* text, unsigned int count = npos) const override;
};
