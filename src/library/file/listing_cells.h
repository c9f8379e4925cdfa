#pragma once
// The table cells of a listing row, shared by local and FTP listings: every
// cell starts with a 16-character tag, so the columns line up in <pre>.

#include <cstddef>
#include <string>

namespace weblib_listing {

constexpr size_t kCellStartWidth = 16;
constexpr size_t kOwnerWidth = 8;  // owner and group names are cut to it

constexpr char kLeftCell[] = "<td align=left> ";
constexpr char kRightCell[] = "<td align=right>";
static_assert(sizeof kLeftCell - 1 == kCellStartWidth && sizeof kRightCell - 1 == kCellStartWidth);

// A cell: its start, the field padded (or cut) to width, one blank.
inline void AppendCell(std::string &cells, const char *start, std::string field, size_t width, bool right_aligned) {
    if (field.size() > width) field.resize(width);
    const std::string pad(width - field.size(), ' ');
    cells += start;
    cells += right_aligned ? pad + field : field + pad;
    cells += ' ';
}

}  // namespace weblib_listing
