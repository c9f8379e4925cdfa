#pragma once
// What the receive thread makes of the bytes of one read, kept apart from the
// socket so it stays pure and testable: telnet commands stripped by a state
// machine that survives across reads, the piece cut at its first NUL, and a
// multi-byte UTF-8 character that a read cut in two carried to the next read.
// Lines are then taken from the text received so far.
#include <cstddef>
#include <string>
#include <string_view>

// RFC 854 commands inside the data of a telnet connection. IAC WILL/WONT/DO/DONT
// and an option, IAC SB ... IAC SE and the two-byte commands 240-249 are removed;
// IAC IAC is one data byte 255; IAC before a byte below 240 is left as it is.
class TelnetFilter {
public:
    std::string Filter(std::string_view bytes);

private:
    enum class State { Data, Command, Option, Subnegotiation, SubnegotiationCommand };
    State state_ = State::Data;
};

// Holds back the bytes of a UTF-8 sequence that the piece ends in the middle of.
class Utf8Carry {
public:
    // The carried bytes of the last piece, then the piece less what it now holds back.
    std::string Complete(std::string_view piece);
    std::size_t carried() const { return carried_.size(); }

private:
    std::string carried_;
};

// The bytes of a piece up to its first NUL.
std::string_view ReceivedText_CutAtNul(std::string_view piece);

// Takes the first line of the text: true when it holds a CR or an LF. The line
// is the text before the first of them; one CR and, after it, one LF are taken
// away (so LF CR ends one line and leaves an empty one behind).
bool ReceivedText_TakeLine(std::u16string& text, std::u16string& line);

// The place of the first CR or LF of text[at, size), or size when there is none.
inline std::size_t ReceivedText_LineEnd(const char16_t* text, std::size_t at, std::size_t size) {
    while (at < size && text[at] != u'\r' && text[at] != u'\n') ++at;
    return at;
}

// The place after the line end at end: one CR and, after it, one LF.
inline std::size_t ReceivedText_PastLineEnd(const char16_t* text, std::size_t end, std::size_t size) {
    if (end < size && text[end] == u'\r') ++end;
    if (end < size && text[end] == u'\n') ++end;
    return end;
}
