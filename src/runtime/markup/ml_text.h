#pragma once
// mlText: a name, value or text of the markup tree. What the parser reads stays
// as UTF-16 units in the parser's tree store (borrowed: no allocation per text);
// the sstring that the accessors hand out is made on the first request and kept,
// so a reference to it stays valid as long as the node. Text set from code, and
// every copy, owns its sstring, so copies may outlive the parser they came from.

#include <memory>
#include <string_view>

#include "runtime/text/sstring.h"

struct LOCALE;

class mlText {
public:
    mlText() = default;
    explicit mlText(const sstring& text) { assign(text); }
    mlText(const mlText& other) { copyFrom(other); }
    mlText& operator=(const mlText& other);
    ~mlText() = default;

    void assign(const sstring& text);
    // Units kept alive by someone else for the whole life of this text; the
    // sstring made from them carries `locale` (null: the default LOCALE).
    void borrow(const unsigned short* units, unsigned int length, LOCALE* locale);
    // An empty sstring of its own, for the caller to fill.
    sstring& own();

    std::u16string_view view() const;
    unsigned int length() const { return string_ != nullptr ? string_->getLength() : length_; }
    const sstring& get() const;

private:
    void copyFrom(const mlText& other);

    const unsigned short* units_ = nullptr;
    LOCALE* locale_ = nullptr;
    mutable std::unique_ptr<sstring> string_;
    unsigned int length_ = 0;
};

inline std::u16string_view mlViewOf(const sstring& text) {
    return {reinterpret_cast<const char16_t*>(text.getUnicode()), text.getLength()};
}

// The comparison sstring::compare makes: equal up to the first zero unit of each.
bool mlSameUpToZero(std::u16string_view left, std::u16string_view right);
