#include "request_framing.h"

#include <strings.h>

#include <climits>

namespace proxyhost {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string &text) {
    size_t start = 0, end = text.size();
    while (start < end && is_blank(text[start])) ++start;
    while (end > start && is_blank(text[end - 1])) --end;
    return text.substr(start, end - start);
}

// Digits only, and within what the request's int length holds: a sign, a
// list or an overflow would be read one way here and another at the origin.
long length_of(const std::string &value) {
    if (value.empty()) return -1;
    long length = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return -1;
        const int digit = c - '0';
        if (length > (INT_MAX - digit) / 10) return -1;
        length = length * 10 + digit;
    }
    return length;
}

}  // namespace

bool HasBareCarriageReturn(const std::string &line) { return line.find('\r') != std::string::npos; }

HeaderLine RequestFraming::Check(const std::string &line) {
    if (HasBareCarriageReturn(line)) return HeaderLine::Refuse;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return HeaderLine::Forward;
    const std::string name = line.substr(0, colon);
    for (char c : name)
        if (is_blank(c)) return HeaderLine::Refuse;
    const std::string value = trimmed(line.substr(colon + 1));
    if (strcasecmp(name.c_str(), "Content-Length") == 0) {
        const long length = length_of(value);
        if (length < 0) return HeaderLine::Refuse;
        if (content_length_ < 0) {
            content_length_ = length;
            return HeaderLine::Forward;
        }
        return length == content_length_ ? HeaderLine::Repeat : HeaderLine::Refuse;
    }
    if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
        if (!transfer_encoding_.empty()) transfer_encoding_ += ", ";
        transfer_encoding_ += value;
    }
    return HeaderLine::Forward;
}

bool RequestFraming::Consistent() const {
    if (transfer_encoding_.empty()) return true;
    // The library unchunks a chunked body and sends it with its length; any
    // other coding it would not read, and the body would follow as the next
    // request.
    return content_length_ < 0 && strcasecmp(transfer_encoding_.c_str(), "chunked") == 0;
}

}  // namespace proxyhost
