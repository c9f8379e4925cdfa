/*
 * Finds where a request head ends in the bytes received so far and splits its first line into
 * method and URI. No state is kept between calls, so the caller scans the whole buffer again after
 * each receive and parses only after Complete.
 */
#include "admin/daemon/protocol/request_head.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

}  // namespace

HeadScan ScanRequestHead(std::span<const std::uint8_t> received) {
    const std::size_t searched = std::min(received.size(), kMaximumHeadBytes);
    const auto window = received.first(searched);
    const auto end = std::search(window.begin(), window.end(), kHeadEnd.begin(), kHeadEnd.end());
    // The match points at the blank line's start, so 4 is added to cover it: "GET /a HTTP/1.1"
    // plus the end mark gives 15 + 4 = 19.
    if (end != window.end()) return {HeadStatus::Complete, static_cast<std::size_t>(end - window.begin()) + 4};
    // Tested after the search, so a head ending exactly at byte 16384 is still accepted.
    if (received.size() >= kMaximumHeadBytes) return {HeadStatus::TooLong, 0};
    return {HeadStatus::NeedMore, 0};
}

MethodType MethodTypeOf(const std::string& method) {
    static constexpr std::pair<std::string_view, MethodType> kMethods[] = {
        {"OPTIONS", METHOD_OPTIONS}, {"GET", METHOD_GET},       {"HEAD", METHOD_HEAD},   {"POST", METHOD_POST},
        {"PUT", METHOD_PUT},         {"DELETE", METHOD_DELETE}, {"TRACE", METHOD_TRACE}, {"CONNECT", METHOD_CONNECT},
    };
    // The comparison is case-sensitive: "get" becomes METHOD_OTHER.
    for (const auto& [text, type] : kMethods)
        if (method == text) return type;
    return METHOD_OTHER;
}

RequestLine ParseRequestLine(std::span<const std::uint8_t> head) {
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    const std::string_view line = text.substr(0, text.find("\r\n"));
    RequestLine parsed;
    const std::size_t first_blank = line.find(' ');
    // Without a blank, first_blank is npos and the whole line becomes the method.
    parsed.method = std::string(line.substr(0, first_blank));
    if (first_blank != std::string_view::npos) {
        const std::size_t second_blank = line.find(' ', first_blank + 1);
        if (second_blank != std::string_view::npos)
            parsed.uri = std::string(line.substr(first_blank + 1, second_blank - first_blank - 1));
    }
    parsed.type = MethodTypeOf(parsed.method);
    return parsed;
}
