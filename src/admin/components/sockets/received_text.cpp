/*
 * Turns the raw bytes of successive reads into clean text and cuts that text into lines.
 * TelnetFilter and Utf8Carry keep state between calls, so one object of each serves one connection
 * and sees its reads in order. Cutting at a NUL and taking a line keep no state of their own.
 */
#include "admin/components/sockets/received_text.h"

namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kSe = 240;
constexpr unsigned char kSb = 250;
constexpr unsigned char kWill = 251;  // WILL, WONT, DO, DONT: 251-254

// How many bytes the UTF-8 sequence led by this byte has; 1 for anything else.
std::size_t SequenceLength(unsigned char lead) {
    // Bytes that cannot lead a valid sequence, such as 0xC0, 0xC1 and 0xF5 upwards, fall through
    // to 1, so the carry never holds them back waiting for more.
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    return 1;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string TelnetFilter::Filter(std::string_view bytes) {
    std::string data;
    data.reserve(bytes.size());
    for (char character : bytes) {
        const auto byte = static_cast<unsigned char>(character);
        switch (state_) {
            case State::Data:
                if (byte == kIac)
                    state_ = State::Command;
                else
                    data.push_back(character);
                break;
            case State::Command:
                if (byte == kIac) {
                    data.push_back(character);  // IAC IAC: the data byte 255
                    state_ = State::Data;
                } else if (byte >= kWill) {
                    state_ = State::Option;
                } else if (byte == kSb) {
                    state_ = State::Subnegotiation;
                } else if (byte >= kSe) {
                    state_ = State::Data;  // a two-byte command: NOP, GA, ...
                } else {
                    // not a command: both bytes stay
                    data.push_back(static_cast<char>(kIac));
                    data.push_back(character);
                    state_ = State::Data;
                }
                break;
            case State::Option:
                state_ = State::Data;
                break;
            case State::Subnegotiation:
                // Option data is dropped until IAC SE, even when it spans several reads, because
                // state_ outlives the call.
                if (byte == kIac) state_ = State::SubnegotiationCommand;
                break;
            case State::SubnegotiationCommand:
                // Only SE closes the block. An escaped 255 (IAC IAC) inside it returns to
                // skipping.
                state_ = byte == kSe ? State::Data : State::Subnegotiation;
                break;
        }
    }
    return data;
}

std::string Utf8Carry::Complete(std::string_view piece) {
    std::string text = carried_;
    text.append(piece);
    carried_.clear();
    // Look back at most three bytes for the lead of an unfinished sequence.
    const std::size_t size = text.size();
    // With a piece ending in E2 82, the first step skips 82 and the second finds E2, which needs 3
    // bytes but has 2: both are carried. When AC arrives next, the text is E2 82 AC, and 3 needed
    // is not more than 3 present, so nothing is held back.
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if (IsContinuation(byte)) continue;
        const std::size_t needed = SequenceLength(byte);
        if (needed > back) {
            carried_ = text.substr(size - back);
            text.resize(size - back);
        }
        break;
    }
    return text;
}

std::string_view ReceivedText_CutAtNul(std::string_view piece) {
    const std::size_t nul = piece.find('\0');
    return nul == std::string_view::npos ? piece : piece.substr(0, nul);
}

bool ReceivedText_TakeLine(std::u16string& text, std::u16string& line) {
    // The same rule the receive thread splits by, so the two cannot disagree.
    const std::size_t end = ReceivedText_LineEnd(text.data(), 0, text.size());
    // Without a line end the text stays untouched, so a later read can complete it.
    if (end == text.size()) return false;
    line = text.substr(0, end);
    text.erase(0, ReceivedText_PastLineEnd(text.data(), end, text.size()));
    return true;
}
