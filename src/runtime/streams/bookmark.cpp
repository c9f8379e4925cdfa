/*
 * Converts a stream position between two 32-bit numbers and their text. A bookmark built from text
 * is parsed once, in its constructor, and keeps both the text and the result, so getPosition just
 * reads fields. One built from numbers holds no text, and getText formats it on each call. The
 * value of kind_ decides which form getText returns.
 */
#include "runtime/streams/bookmark.h"

#include <cstdio>

namespace {

// A tab does not separate fields, so it ends the digits of the field it stands in and the rest of
// that field is ignored.
bool IsBlank(unsigned short unit) { return unit == ' '; }

// One field as atol8 reads it: the value wraps to 32 bits like the C conversion
// stored into an unsigned 32-bit position.
unsigned int FieldValue(const unsigned short* field, const unsigned short* end) {
    const unsigned short* cursor = field;
    bool negative = false;
    if (cursor < end && (*cursor == '+' || *cursor == '-')) {
        negative = *cursor == '-';
        ++cursor;
    }
    unsigned long long value = 0;
    for (; cursor < end && *cursor >= '0' && *cursor <= '9'; ++cursor) {
        value = value * 10 + (*cursor - '0');
        // Keeps the value modulo 2 to the power 32 so the next step cannot overflow: 4294967297
        // becomes 1.
        if (value > 0xFFFFFFFFull) value &= 0xFFFFFFFFull;
    }
    const unsigned int result = static_cast<unsigned int>(value);
    // The subtraction wraps, so -1 gives 4294967295; a field without digits gives 0.
    return negative ? 0u - result : result;
}

}  // namespace

bool ParseBookmarkText(const unsigned short* text, unsigned int& offset, unsigned int& index) {
    if (text == nullptr) return false;
    unsigned int values[2] = {0, 0};
    int found = 0;
    const unsigned short* cursor = text;
    while (found < 2) {
        while (*cursor != 0 && IsBlank(*cursor)) ++cursor;
        if (*cursor == 0) break;
        const unsigned short* field = cursor;
        while (*cursor != 0 && !IsBlank(*cursor)) ++cursor;
        values[found++] = FieldValue(field, cursor);
    }
    // Both outputs stay untouched unless two fields were found; a third is never looked at.
    if (found < 2) return false;
    offset = values[0];
    index = values[1];
    return true;
}

bookmark::bookmark(const sstring& text)
    : kind_(Kind::Text),
      text_(std::make_unique<std::u16string>(reinterpret_cast<const char16_t*>(text.getUnicode()),
                                             text.getLength())) {
    // Without two fields the numbers stay 0 and getPosition fails, but getText still returns the
    // text.
    text_has_position_ = ParseBookmarkText(reinterpret_cast<const unsigned short*>(text_->c_str()),
                                           offset_, index_);
}

bookmark::bookmark(const bookmark& other)
    : kind_(other.kind_),
      offset_(other.offset_),
      index_(other.index_),
      text_has_position_(other.text_has_position_),
      text_(other.text_ ? std::make_unique<std::u16string>(*other.text_) : nullptr) {}

bookmark& bookmark::operator=(const bookmark& other) {
    if (this == &other) return *this;
    // Copied first because the allocation may throw; the target is then still unchanged.
    text_ = other.text_ ? std::make_unique<std::u16string>(*other.text_) : nullptr;
    kind_ = other.kind_;
    offset_ = other.offset_;
    index_ = other.index_;
    text_has_position_ = other.text_has_position_;
    return *this;
}

bookmark::bookmark(unsigned int offset, unsigned int index)
    : kind_(Kind::Position), offset_(offset), index_(index), text_has_position_(true) {}

sstring bookmark::getText() const {
    switch (kind_) {
        case Kind::Empty:
            return sstring();
        case Kind::Text: {
            sstring text;
            if (!text_->empty())
                text.setAt(0, reinterpret_cast<const unsigned short*>(text_->data()), 0,
                           static_cast<unsigned int>(text_->size()));
            return text;
        }
        case Kind::Position:
            break;
    }
    // Two numbers of at most 10 digits and a space fit easily.
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%lu %lu", static_cast<unsigned long>(offset_),
                  static_cast<unsigned long>(index_));
    return sstring(buffer);
}

bool bookmark::getPosition(unsigned int& offset, unsigned int& index) const {
    if (kind_ == Kind::Empty || !text_has_position_) return false;
    offset = offset_;
    index = index_;
    return true;
}
