/*
 * Searches a byte block with one cursor that moves forward: FindDeclaredCharset finds the word,
 * skips to the '=', then collects the name. The helpers compare ASCII bytes directly, so the
 * result does not depend on the locale, and they leave the bounds checks to their caller.
 */
#include "runtime/streams/charset_declaration.h"

namespace {

// Must stay in lower case, since WordAt lowers just the block's bytes.
constexpr char kWord[] = "charset";
constexpr std::size_t kWordLength = sizeof kWord - 1;
constexpr std::size_t kMaximumNameLength = 127;

unsigned char LowerAscii(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

// Reads 7 bytes from position without a bounds check, so the caller must make sure they exist.
bool WordAt(const unsigned char* bytes, std::size_t position) {
    for (std::size_t i = 0; i < kWordLength; ++i)
        if (LowerAscii(bytes[position + i]) != static_cast<unsigned char>(kWord[i])) return false;
    return true;
}

bool IsNameByte(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '_' || byte == '-';
}

bool IsBlank(unsigned char byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

}  // namespace

std::optional<std::string> FindDeclaredCharset(const unsigned char* bytes, std::size_t length) {
    if (bytes == nullptr) return std::nullopt;
    std::size_t position = 0;
    // A start is tried only while at least one byte follows the word in the block.
    for (;; ++position) {
        if (position + kWordLength >= length) return std::nullopt;
        if (WordAt(bytes, position)) break;
    }
    // Whatever stands before the next '=' is skipped: charset x=y gives y.
    position += kWordLength;
    while (position < length && bytes[position] != '=') ++position;
    if (position >= length) return std::nullopt;
    ++position;
    while (position < length && IsBlank(bytes[position])) ++position;
    if (position >= length) return std::nullopt;
    if (bytes[position] == '"' || bytes[position] == '\'') ++position;
    std::string name;
    while (position < length && name.size() < kMaximumNameLength && IsNameByte(bytes[position]))
        name.push_back(static_cast<char>(bytes[position++]));
    // A closing quote is not a name byte and so ends the name; charset="" gives an empty name, not
    // nullopt.
    return name;
}
