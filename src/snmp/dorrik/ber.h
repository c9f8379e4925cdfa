#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "snmp/dorrik/snmp_value.h"

namespace snmp {

// Status codes of the SNMP codec: 0 or one of these negative numbers.
enum CodecStatus : int {
    kCodecOk = 0,
    kCodecBadVersion = -1,        // OpenPDU version other than 0, or a binding without name
    kCodecNoMemory = -4,
    kCodecNoRoom = -5,            // output buffer full, or a string longer than its field
    kCodecTooManyBindings = -6,
    kCodecBadOidHead = -9,        // first two subidentifiers cannot be merged
    kCodecUndecodable = -12,
    kCodecUnencodable = -13,
    kCodecUnknownPdu = -21,
};

// BER writer that fills a fixed-size buffer from its end towards its start, so
// every constructed element gets its header after its contents without any
// length patching.
class BerWriter {
public:
    explicit BerWriter(std::size_t capacity = 4096) : buffer_(capacity), start_(capacity) {}

    [[nodiscard]] std::size_t size() const { return buffer_.size() - start_; }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {buffer_.data() + start_, size()}; }
    void clear() { start_ = buffer_.size(); }

    [[nodiscard]] int raw(std::span<const std::uint8_t> data);
    [[nodiscard]] int length(std::size_t length);
    // Header of an element whose contents (already written) are `content` bytes long.
    [[nodiscard]] int header(std::uint8_t tag, std::size_t content);
    [[nodiscard]] int integer(std::uint8_t tag, std::int32_t value);
    [[nodiscard]] int unsigned_integer(std::uint8_t tag, std::uint32_t value);
    [[nodiscard]] int string(std::uint8_t tag, std::span<const std::uint8_t> data);
    [[nodiscard]] int oid(std::uint8_t tag, const Oid& oid);
    [[nodiscard]] int null(std::uint8_t tag);
    [[nodiscard]] int value(const Value& value);

private:
    [[nodiscard]] int prepend(std::uint8_t byte);
    std::vector<std::uint8_t> buffer_;
    std::size_t start_;
};

// BER reader over one enclosing element; every read stays inside it.
class BerReader {
public:
    explicit BerReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] bool at_end() const { return position_ >= bytes_.size(); }
    [[nodiscard]] std::size_t position() const { return position_; }
    [[nodiscard]] std::size_t left() const { return bytes_.size() - position_; }
    [[nodiscard]] int peek_tag(std::uint8_t& tag) const;

    // Tag and length; refuses high tag numbers, the indefinite form and
    // lengths that run past the enclosing element.
    [[nodiscard]] int header(std::uint8_t& tag, std::size_t& length);
    // A constructed element of `tag`: a reader over its contents.
    [[nodiscard]] int enter(std::uint8_t tag, BerReader& contents);
    [[nodiscard]] int integer(std::uint8_t tag, std::int32_t& value);
    [[nodiscard]] int unsigned_integer(std::uint8_t tag, std::uint32_t& value);
    [[nodiscard]] int octets(std::uint8_t tag, std::vector<std::uint8_t>& value);
    [[nodiscard]] int oid(Oid& value);
    [[nodiscard]] int null();
    [[nodiscard]] int value(Value& value);

private:
    [[nodiscard]] int contents(std::uint8_t tag, std::span<const std::uint8_t>& contents);
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Parses a BER length at `bytes`; 0 and the number of length bytes, NeedMore
// as 1 when the bytes end inside it, or kCodecUndecodable.
int decode_length(std::span<const std::uint8_t> bytes, std::size_t& length, std::size_t& used);

}  // namespace snmp
