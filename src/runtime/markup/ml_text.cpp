/*
 * Keeps a text in one of two forms: an sstring of its own, or a pointer to someone else's units
 * with a length and a LOCALE. A non-null string_ decides which, so the units count only while it
 * is null. assign, own and copying end in the first form, borrow in the second, and get moves from
 * the second to the first on demand.
 */
#include "runtime/markup/ml_text.h"

namespace {

std::u16string_view UpToZero(std::u16string_view text) {
    const std::size_t zero = text.find(u'\0');
    return zero == std::u16string_view::npos ? text : text.substr(0, zero);
}

std::unique_ptr<sstring> Made(const unsigned short* units, unsigned int length, LOCALE* locale) {
    auto made = std::make_unique<sstring>();
    // Borrowed text of length 0 may have null units, so they are not touched then.
    if (length != 0) made->setAt(0, units, 0, length);
    if (locale != nullptr) made->setLocale(locale);
    return made;
}

}  // namespace

mlText& mlText::operator=(const mlText& other) {
    if (this != &other) copyFrom(other);
    return *this;
}

void mlText::copyFrom(const mlText& other) {
    if (other.string_ != nullptr) {
        assign(*other.string_);
        return;
    }
    string_ = Made(other.units_, other.length_, other.locale_);
    units_ = nullptr;
    length_ = 0;
    locale_ = nullptr;
}

void mlText::assign(const sstring& text) {
    // The new string first: a failed copy leaves this text as it was.
    auto fresh = std::make_unique<sstring>(text);
    // The text passed in may be the sstring held here, so the old one goes only after the copy is
    // made.
    string_ = std::move(fresh);
    units_ = nullptr;
    length_ = 0;
    locale_ = nullptr;
}

void mlText::borrow(const unsigned short* units, unsigned int length, LOCALE* locale) {
    // A reference that get handed out earlier ends here.
    string_.reset();
    units_ = units;
    length_ = length;
    locale_ = locale;
}

sstring& mlText::own() {
    auto fresh = std::make_unique<sstring>();
    string_ = std::move(fresh);
    units_ = nullptr;
    length_ = 0;
    locale_ = nullptr;
    return *string_;
}

std::u16string_view mlText::view() const {
    if (string_ != nullptr)
        return {reinterpret_cast<const char16_t*>(string_->getUnicode()), string_->getLength()};
    return {reinterpret_cast<const char16_t*>(units_), length_};
}

const sstring& mlText::get() const {
    // units_ stays set but is no longer read once string_ exists.
    if (string_ == nullptr) string_ = Made(units_, length_, locale_);
    return *string_;
}

bool mlSameUpToZero(std::u16string_view left, std::u16string_view right) {
    return UpToZero(left) == UpToZero(right);
}
