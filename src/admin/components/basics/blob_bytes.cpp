/*
 * Scans raw bytes for the start of the next line with content and converts little-endian numbers
 * of variable width. The line search is one forward pass that carries the start of the current
 * line, whether content was met on it and whether a comment is open.
 */
#include "admin/components/basics/blob_bytes.h"

#include "runtime/text/char_strings.h"

namespace {

// The bytes at pos equal text without regard to case, with more than its length
// of bytes left from pos (so a marker at the very end does not count).
bool MarkerAt(std::span<const unsigned char> bytes, std::size_t pos, const std::string& text) {
    if (bytes.size() - pos <= text.size()) return false;
    return strnicmp8(bytes.data() + pos, reinterpret_cast<const unsigned char*>(text.c_str()),
                     static_cast<unsigned int>(text.size())) == 0;
}

// The carriage return is included so that an empty line of a CRLF text consists of blanks only.
bool IsBlank(unsigned char byte) { return byte == '\t' || byte == ' ' || byte == '\r'; }

}  // namespace

long BlobBytes_FindNextLine(std::span<const unsigned char> bytes, std::size_t start, const NextLineOptions& options) {
    if (start >= bytes.size()) return -1;
    std::size_t line_start = start;
    const std::size_t first = start;
    bool at_line_start = true;
    bool in_comment = false;
    for (std::size_t pos = start; pos < bytes.size(); ++pos) {
        const unsigned char byte = bytes[pos];
        if (options.comments && in_comment) {
            const bool end_can_match =
                !options.comment_end.empty() && bytes.size() - pos > options.comment_end.size();
            // While an end marker could still fit into the remaining bytes, newlines do not close
            // the comment; without an end marker the next newline does.
            if (end_can_match) {
                if (MarkerAt(bytes, pos, options.comment_end)) in_comment = false;
            } else if (byte == '\n') {
                line_start = pos + 1;
                in_comment = false;
            }
            continue;
        }
        if (options.comments && MarkerAt(bytes, pos, options.comment_start)) {
            in_comment = true;
            continue;
        }
        if (options.skip_blanks && IsBlank(byte)) continue;
        if (byte == '\n') {
            line_start = pos + 1;
            at_line_start = true;
            continue;
        }
        // The comparison with first keeps the line that holds start from being the answer: in
        // "a\nb" from 0, 'a' is passed over and 'b' returns 2.
        if ((!options.skip_blanks || !at_line_start || pos == line_start) && line_start != first)
            return line_start >= bytes.size() ? -1 : static_cast<long>(line_start);
        at_line_start = false;
    }
    return -1;
}

std::uint32_t BlobBytes_ReadNumber(std::span<const unsigned char> bytes) {
    std::uint32_t number = 0;
    // Runs from the last byte down: 34 12 gives 0x12, then 0x1234. No bytes give 0.
    for (std::size_t index = bytes.size(); index > 0; --index) number = (number << 8) | bytes[index - 1];
    return number;
}

void BlobBytes_WriteNumber(std::span<unsigned char> bytes, std::uint32_t number) {
    for (unsigned char& byte : bytes) {
        // 0x1234 in two bytes is stored as 34 12; higher bytes that do not fit are dropped.
        byte = static_cast<unsigned char>(number & 0xFF);
        number >>= 8;
    }
}
