#pragma once
// Building markup text: the output buffer of the writers and the escaping of text
// and attribute values, chosen so that the parser reads back exactly what was
// written.

#include <cstddef>
#include <cstring>
#include <string_view>

#include "runtime/text/sstring.h"

// Writes straight into the buffer of the sstring it is given, which grows by
// doubling, so a large tree is written with no second copy of its text and no
// step-by-step growth. The string holds the text once finish() has run.
class MarkupOutput {
public:
    explicit MarkupOutput(sstring& target) : target_(target) {}
    MarkupOutput(const MarkupOutput&) = delete;
    MarkupOutput& operator=(const MarkupOutput&) = delete;

    // Each raises deruError 12 when the text would pass what an sstring holds or
    // no memory is left.
    void reserve(std::size_t units) {
        if (units > capacity_) grow(units);
    }
    void append(std::u16string_view text) {
        if (text.empty()) return;
        if (text.size() > capacity_ - size_) grow(size_ + text.size());
        std::memcpy(data_ + size_, text.data(), text.size() * sizeof(char16_t));
        size_ += text.size();
    }
    void append(std::size_t count, char16_t unit);
    void push_back(char16_t unit) {
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = static_cast<unsigned short>(unit);
    }
    void insert(std::size_t at, char16_t unit);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void finish();

private:
    void grow(std::size_t needed);
    void commit();

    sstring& target_;
    unsigned short* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

void AppendAscii(MarkupOutput& out, const char* text);
void AppendUnits(MarkupOutput& out, const sstring& text);

// Text content: & < > and " become entity references, and so does an apostrophe
// at the very start (the reader would take it as the opening of a quoted token).
void AppendEscapedText(MarkupOutput& out, const sstring& text);
void AppendEscapedText(MarkupOutput& out, std::u16string_view text);

// Attribute values, written between double quotes: & < and ".
void AppendEscapedAttributeValue(MarkupOutput& out, const sstring& value);
void AppendEscapedAttributeValue(MarkupOutput& out, std::u16string_view value);
