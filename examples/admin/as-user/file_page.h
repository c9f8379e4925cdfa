#pragma once
// One page of a file as the text view shows it. A page ends at a line end when
// the file goes on after it, so no line is cut between two pages unless it is
// longer than a page; then it ends before a character's UTF-8 form is cut.
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t kPageBytes = 128 * 1024;

// Where a page of the bytes read from a page's start ends: the bytes hold up to
// one page and, when the file goes on, one byte more. Returns how many bytes
// the page shows.
std::size_t PageLength(std::string_view bytes, std::size_t page_bytes, bool file_goes_on);

enum class PageKind { Text, Empty, Binary, Folder, Special, Denied, Missing, Loop, Failed };

struct FilePage {
    PageKind kind = PageKind::Failed;
    std::string reason;           // for the failures: the call and the system's text
    std::uint64_t offset = 0;     // where the page starts
    std::uint64_t next = 0;       // where the next page starts; 0 when this one is the last
    std::uint64_t file_size = 0;  // as the file system reports it (0 for most /proc files)
    std::string bytes;            // the page's bytes, for Text
};

// Reads the page at the offset without ever blocking on a FIFO or a device.
FilePage ReadFilePage(const std::string& path, std::uint64_t offset, std::size_t page_bytes = kPageBytes);
