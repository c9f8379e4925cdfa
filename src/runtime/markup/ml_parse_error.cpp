#include "runtime/markup/ml_parse_error.h"

#include <cstdio>
#include <string>

namespace {

const char* MessageOf(mlParseErrorCode code) {
    switch (code) {
        case mlErrUnexpectedSymbol: return "unexpected symbol found\n";
        case mlErrExpectedTagName: return "expected tag name after token\n";
        case mlErrExpectedTagClose: return "expected tag closure marker\n";
        case mlErrExpectedCDataClose: return "expected cdata section closure marker\n";
        case mlErrExpectedAttrValue: return "expected tag attribute value\n";
        case mlErrTagNameTooLong: return "tag name exceeded reasonable length\n";
        case mlErrAttrNameTooLong: return "attribute name exceeded reasonable length\n";
        case mlErrAttrValueTooLong: return "attribute value exceeded reasonable length\n";
    }
    // Reached for a value outside the listed codes; without a default label, compilers can warn
    // about a code the switch lacks.
    return "unrecognized exception\n";
}

}  // namespace

sstring mlParseError::toEnglishString() const {
    std::string text;
    if (line_ != kNoLine) {
        char prefix[32];
        // Even a 20-digit number needs just 28 bytes with its terminator.
        std::snprintf(prefix, sizeof prefix, "line %lu: ", static_cast<unsigned long>(line_));
        text = prefix;
    }
    text += MessageOf(code_);
    return sstring(text.c_str());
}
