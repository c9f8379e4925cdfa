/*
 * Finds the identity and password of one peer in the text of a peers file. find_peer walks the
 * text line by line, cuts off comments, lets split_fields separate the rest and stops at the first
 * match. The fields are views into the caller's text; the returned PeerEntry holds its own copies.
 */
#include "snmp/dorrik/peers_file.h"

#include <vector>

namespace snmp {
namespace {

constexpr std::size_t kLinePiece = 8191;
constexpr std::size_t kMaxFields = 16;

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '"'; }

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t position = 0;
    while (position < line.size() && fields.size() < kMaxFields) {
        while (position < line.size() && is_separator(line[position])) ++position;
        const std::size_t start = position;
        while (position < line.size() && !is_separator(line[position])) ++position;
        // Separators at the end of a line leave start equal to position, and no empty field is
        // added.
        if (position > start) fields.push_back(line.substr(start, position - start));
    }
    return fields;
}

}  // namespace

std::optional<PeerEntry> find_peer(std::string_view text, std::string_view name) {
    int line_number = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        // A line is read in pieces of at most kLinePiece characters, newline included.
        std::size_t end = text.find('\n', position);
        end = end == std::string_view::npos ? text.size() : end + 1;
        // A line of 9000 characters is read as 8191 and then 809; the second piece counts as a
        // line and its first field is compared too.
        if (end - position > kLinePiece) end = position + kLinePiece;
        std::string_view line = text.substr(position, end - position);
        position = end;
        ++line_number;
        if (!line.empty() && line.front() == '#') continue;
        if (const std::size_t comment = line.find('#'); comment != std::string_view::npos)
            line = line.substr(0, comment);
        const auto fields = split_fields(line);
        if (fields.empty() || fields[0] != name) continue;
        PeerEntry entry;
        entry.line_number = line_number;
        // A missing identity or password stays an empty string; the entry still matches.
        if (fields.size() > 1) entry.identity = fields[1];
        if (fields.size() > 2) entry.password = fields[2];
        return entry;
    }
    return std::nullopt;
}

}  // namespace snmp
