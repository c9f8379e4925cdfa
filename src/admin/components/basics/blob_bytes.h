#pragma once
// The pure byte work of the Blob class, kept apart from the script wiring: the
// search of the next line with content and the little-endian numbers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct NextLineOptions {
    bool skip_blanks = false;
    bool comments = false;
    std::string comment_start;
    std::string comment_end;
};

// Where the next line with content begins after the line that holds start, or -1.
long BlobBytes_FindNextLine(std::span<const unsigned char> bytes, std::size_t start, const NextLineOptions& options);

// The unsigned little-endian number in bytes (at most four of them).
std::uint32_t BlobBytes_ReadNumber(std::span<const unsigned char> bytes);
// Writes the low bytes.size() bytes of number, least significant first.
void BlobBytes_WriteNumber(std::span<unsigned char> bytes, std::uint32_t number);
