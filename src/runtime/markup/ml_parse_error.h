#pragma once
// mlParseError: what the markup parser throws, by value, when the input breaks
// one of its few rules; it carries the line where that was noticed.

#include "runtime/text/sstring.h"

enum mlParseErrorCode : int {
    mlErrUnexpectedSymbol = 0,
    mlErrExpectedTagName = 1,
    mlErrExpectedTagClose = 2,
    mlErrExpectedCDataClose = 3,
    mlErrExpectedAttrValue = 4,
    mlErrTagNameTooLong = 5,
    mlErrAttrNameTooLong = 6,
    mlErrAttrValueTooLong = 7,
};

class mlParseError {
public:
    static constexpr unsigned int kNoLine = 0xFFFFFFFFu;

    mlParseError(mlParseErrorCode code, unsigned int line) : code_(code), line_(line) {}

    mlParseErrorCode getCode() const { return code_; }
    unsigned int getLine() const { return line_; }
    // "line N: " (left out for kNoLine) and the message of the code, ending in "\n".
    sstring toEnglishString() const;

private:
    mlParseErrorCode code_;
    unsigned int line_;
};
