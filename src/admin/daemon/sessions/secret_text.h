#pragma once
// Passwords while the daemon holds them: an 8-bit copy that is wiped when it
// goes, and wiping of the texts they came in.
#include <string>
#include <vector>

#include "runtime/text/sstring.h"

class SecretEightBit {
public:
    // Converts through the text's locale and wipes the string's own 8-bit view.
    explicit SecretEightBit(const sstring& text);
    ~SecretEightBit();
    SecretEightBit(const SecretEightBit&) = delete;
    SecretEightBit& operator=(const SecretEightBit&) = delete;
    const char* c_str() const { return bytes_.data(); }

private:
    std::vector<char> bytes_;
};

// Overwrites the units of the text with zeros (its length stays).
void WipeText(sstring& text);
