#pragma once
// Shared bits of the string tests: UTF-16 literals as unsigned short text, a view
// of a string's capacities, and a fixture that pins the default LOCALE.

#include <gtest/gtest.h>

#include <string>

#include "runtime/text/locales.h"
#include "runtime/text/sstring.h"

namespace text_test {

using U16 = std::basic_string<unsigned short>;

inline U16 W(const char16_t* text) {
    U16 out;
    for (; *text != 0; ++text) out.push_back(static_cast<unsigned short>(*text));
    return out;
}

inline U16 Text(const sstring& string) { return U16(string.getUnicode(), string.getLength()); }

// Opens the record's capacities to the tests.
class InspectedString : public sstring {
public:
    using sstring::sstring;
    using sstring::operator=;
    explicit InspectedString(const sstring& other) : sstring(other) {}
    unsigned int textCapacity() const { return cchText; }
    unsigned int ansiCapacity() const { return cbAnsi; }
    unsigned int scratchCapacity() const { return cchScratch; }
    bool hasOwnLocale() const { return pLocale != nullptr; }
};

// Converts with a known code page whatever the test's environment is: the default
// LOCALE is "ja_JP" (code page 932) for the test's duration.
class StringTest : public ::testing::Test {
protected:
    void SetUp() override {
        japanese = Locale_Create("ja_JP");
        Locale_SetDefault(japanese);
    }
    void TearDown() override {
        Locale_SetDefault(nullptr);
        Locale_Destroy(japanese);
    }
    LOCALE* japanese = nullptr;
};

}  // namespace text_test
