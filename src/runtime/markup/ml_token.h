#pragma once
// Tokens of the markup reader: the table of openers and closers, the kinds of
// token, and the token value handed to callers.

#include "runtime/text/sstring.h"

enum mlTokenType : int {
    mlTokenEnd = 0,
    mlTokenCDataOpen = 1,      // "<![CDATA["
    mlTokenIncludeOpen = 2,    // "<!--#"
    mlTokenCommentOpen = 3,    // "<!--"
    mlTokenDeclOpen = 4,       // "<!"
    mlTokenCloseTagOpen = 5,   // "</"
    mlTokenPIOpen = 6,         // "<?"
    mlTokenTagOpen = 7,        // "<"
    mlTokenCDataClose = 8,     // "]]>"
    mlTokenCommentClose = 9,   // "-->"
    mlTokenEmptyTagClose = 10, // "/>"
    mlTokenPIClose = 11,       // "?>"
    mlTokenTagClose = 12,      // ">"
    mlTokenEquals = 13,        // "="
    mlTokenText = 14,
    mlTokenNone = 15,
};

// Scan modes: bit masks. A table row is active in a mode when its class bits and
// the mode have no bit in common; mode 0 is the one the public readers use.
enum : unsigned long {
    mlModeDefault = 0,
    mlModeTag = 1,
    mlModeCData = 2,
    mlModeComment = 4,
    mlModeText = 8,
};

struct mlTokenRow {
    int id;
    const char* text;
    unsigned int length;
    unsigned long classBits;
};

inline constexpr int kTokenRowCount = 13;
extern const mlTokenRow aTOKENS[kTokenRowCount];

// The HTML 4 entity names of the ISO 8859-1 codes 161 to 255 in code order,
// ended by an empty name: the index of a name plus 161 is its code.
extern const char* const aCharPhrases[96];

class mlToken {
public:
    mlToken() = default;
    explicit mlToken(mlTokenType type) : type_(type) {}
    explicit mlToken(const sstring& text) : text_(text), type_(mlTokenText) {}

    const sstring& getText() const { return text_; }
    mlTokenType getType() const { return type_; }

private:
    sstring text_;
    mlTokenType type_ = mlTokenNone;
};
