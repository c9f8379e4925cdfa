#pragma once
// What a request head says about where its body ends, checked before any of
// it is forwarded. The origin reads the forwarded head on its own: a head
// that two readers could split differently (two lengths, a length beside a
// transfer coding, a name with a blank before its colon, a bare CR) is
// refused, so that the bytes after it are never taken for another request.

#include <string>

namespace proxyhost {

enum class HeaderLine {
    Forward,  // pass it on
    Repeat,   // a second Content-Length with the same value: passed on once
    Refuse,   // the head gets 400
};

// True when the line holds a CR that does not end it (the line reader drops
// the one before the LF).
bool HasBareCarriageReturn(const std::string &line);

class RequestFraming {
public:
    // Each header line as read, unfolded, without its line end.
    HeaderLine Check(const std::string &line);
    // After the last header line: whether the framing headers agree.
    bool Consistent() const;
    // The body length the head gives; -1 without one.
    long content_length() const { return content_length_; }
    // The client's transfer codings, several headers joined by ", ".
    const std::string &transfer_encoding() const { return transfer_encoding_; }

private:
    long content_length_ = -1;
    std::string transfer_encoding_;
};

}  // namespace proxyhost
