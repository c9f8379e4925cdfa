/*
 * Builds markup directly in the buffer of the target string. The escaping functions reduce their
 * input to a view, and AppendEscaped copies unchanged runs whole, putting a reference between them
 * where Replacement asks for one. MarkupOutput tracks size and capacity itself, so the string's
 * own length is brought up to date only when the buffer grows and in finish(), which must
 * therefore come last.
 */
#include "runtime/markup/markup_escaping.h"

#include <algorithm>

#include "runtime/core/deru_error.h"
#include "runtime/markup/ml_text.h"

namespace {

constexpr int kOutOfMemory = 12;

enum class Context { Text, AttributeValue };

const char* Replacement(unsigned short unit, unsigned int index, Context context) {
    switch (unit) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '"': return "&quot;";
        // Inside double quotes neither ">" nor an apostrophe can end the value, so both stay as
        // they are.
        case '>': return context == Context::Text ? "&gt;" : nullptr;
        case '\'': return context == Context::Text && index == 0 ? "&apos;" : nullptr;
        default: return nullptr;
    }
}

void AppendEscaped(MarkupOutput& out, std::u16string_view source, Context context) {
    const char16_t* units = source.data();
    const std::size_t length = source.size();
    // Start of the units not yet copied. For "a<b" the loop appends "a" and "&lt;", and the call
    // after it appends "b".
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char* replacement = Replacement(units[i], static_cast<unsigned int>(i), context);
        if (replacement == nullptr) continue;
        out.append(source.substr(runStart, i - runStart));
        AppendAscii(out, replacement);
        runStart = i + 1;
    }
    out.append(source.substr(runStart));
}

}  // namespace

void MarkupOutput::append(std::size_t count, char16_t unit) {
    // Since size_ never exceeds capacity_, the subtraction cannot wrap, while size_ + count could.
    if (count > capacity_ - size_) grow(size_ + count);
    for (std::size_t i = 0; i < count; ++i) data_[size_ + i] = static_cast<unsigned short>(unit);
    size_ += count;
}

void MarkupOutput::insert(std::size_t at, char16_t unit) {
    if (at > size_) at = size_;
    if (size_ == capacity_) grow(size_ + 1);
    std::memmove(data_ + at + 1, data_ + at, (size_ - at) * sizeof(unsigned short));
    data_[at] = static_cast<unsigned short>(unit);
    ++size_;
}

// If nothing was ever reserved or written, data_ is null and the target keeps its earlier content.
void MarkupOutput::commit() {
    // The units already stand in the string's own buffer: setting them at 0 from
    // there only takes the length and writes the terminator.
    if (data_ != nullptr) target_.setAt(0, data_, 0, static_cast<unsigned int>(size_));
}

void MarkupOutput::grow(std::size_t needed) {
    // Room for the terminator and the string's own margin stays below npos.
    constexpr std::size_t kLimit = sstring::npos - 64;
    if (needed > kLimit) deruError_Raise(kOutOfMemory);
    // Doubling at least: from 256, a need of 300 gives 512 and a need of 2000 gives 2000.
    const std::size_t capacity = std::min(kLimit, std::max({needed, capacity_ * 2, std::size_t{256}}));
    // The length is set first so that the units written so far count as the string's text when it
    // is asked for more room. data_ is then taken anew, as the buffer may have moved.
    commit();
    data_ = target_.getBuffer(static_cast<unsigned int>(capacity));
    capacity_ = capacity;
}

void MarkupOutput::finish() { commit(); }

void AppendAscii(MarkupOutput& out, const char* text) {
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended.
    for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
}

void AppendUnits(MarkupOutput& out, const sstring& text) {
    out.append(mlViewOf(text));
}

void AppendEscapedText(MarkupOutput& out, const sstring& text) {
    AppendEscaped(out, mlViewOf(text), Context::Text);
}

void AppendEscapedText(MarkupOutput& out, std::u16string_view text) {
    AppendEscaped(out, text, Context::Text);
}

void AppendEscapedAttributeValue(MarkupOutput& out, const sstring& value) {
    AppendEscaped(out, mlViewOf(value), Context::AttributeValue);
}

void AppendEscapedAttributeValue(MarkupOutput& out, std::u16string_view value) {
    AppendEscaped(out, value, Context::AttributeValue);
}
