#pragma once
// bookmark: one position of a text stream, as the text "offset index" (source byte
// offset of a block, characters consumed within it). A bookmark made by a stream
// keeps the two numbers and writes the text only when someone asks for it, so
// the parser can remember a position per text without formatting and allocating.

#include <memory>
#include <string>

#include "runtime/text/sstring.h"

class bookmark {
public:
    bookmark() = default;
    bookmark(const sstring& text);  // NOLINT: a position given as text converts implicitly
    bookmark(unsigned int offset, unsigned int index);
    bookmark(const bookmark& other);
    bookmark& operator=(const bookmark& other);
    bookmark(bookmark&&) noexcept = default;
    bookmark& operator=(bookmark&&) noexcept = default;
    ~bookmark() = default;

    // The position as text: "%lu %lu" for a stream position, the text given at
    // construction otherwise, empty for a default bookmark.
    sstring getText() const;

    // The two numbers; false when the text holds fewer than two of them.
    [[nodiscard]] bool getPosition(unsigned int& offset, unsigned int& index) const;

private:
    enum class Kind { Empty, Position, Text };
    Kind kind_ = Kind::Empty;
    unsigned int offset_ = 0;
    unsigned int index_ = 0;
    bool text_has_position_ = false;
    // Only for bookmarks made from text; the parser keeps one bookmark per text
    // section, so the common kind stays small.
    std::unique_ptr<std::u16string> text_;
};

// Splits a position text at blanks and reads the first two fields as decimal
// numbers (leading sign accepted, digits up to the first other character, as
// atol does). Thread-safe: it keeps no state between calls.
[[nodiscard]] bool ParseBookmarkText(const unsigned short* text, unsigned int& offset,
                                     unsigned int& index);
