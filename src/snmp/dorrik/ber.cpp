/*
 * Encodes and decodes SNMP values in BER. The writer fills its buffer backwards: contents go in
 * first, their length is the growth of size(), and the header follows, so a caller must also write
 * the members of a sequence last to first. The reader moves a position over bytes it does not own,
 * and its typed reads go through contents, which checks tag and length before any byte is
 * interpreted. Methods report a status that is zero on success, and callers stop at the first
 * other one. A failed write can leave part of an element in the buffer.
 */
#include "snmp/dorrik/ber.h"

namespace snmp {

int BerWriter::prepend(std::uint8_t byte) {
    if (start_ == 0) return kCodecNoRoom;
    buffer_[--start_] = byte;
    return kCodecOk;
}

// Copies the block in its own order; only whole pieces are stacked backwards. The size is checked
// before the subtraction, which would otherwise wrap around.
int BerWriter::raw(std::span<const std::uint8_t> data) {
    if (data.size() > start_) return kCodecNoRoom;
    start_ -= data.size();
    std::copy(data.begin(), data.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    return kCodecOk;
}

// Lengths below 128 take one byte. Longer ones are written low byte first, which leaves the high
// byte in front, and then the count: 300 writes 2c, 01 and 82, and reads as 82 01 2c.
int BerWriter::length(std::size_t length) {
    if (length < 128) return prepend(static_cast<std::uint8_t>(length));
    int count = 0;
    for (std::size_t rest = length; rest; rest >>= 8, ++count)
        if (int status = prepend(static_cast<std::uint8_t>(rest & 0xff)); status) return status;
    return prepend(static_cast<std::uint8_t>(0x80 | count));
}

int BerWriter::header(std::uint8_t tag, std::size_t content) {
    // The length is written before the tag because the later write ends up in front.
    if (int status = length(content); status) return status;
    return prepend(tag);
}

// Stops once the remaining bits merely repeat the sign of the byte written last. For 128 the byte
// 80 would read as negative, so a 00 joins it and the contents are 00 80; for -128 the single byte
// 80 is enough.
int BerWriter::integer(std::uint8_t tag, std::int32_t value) {
    const std::size_t before = size();
    std::int64_t rest = value;
    do {  // fewest two's-complement bytes
        if (int status = prepend(static_cast<std::uint8_t>(rest & 0xff)); status) return status;
        rest >>= 8;
    } while (!((rest == 0 && !(buffer_[start_] & 0x80)) || (rest == -1 && (buffer_[start_] & 0x80))));
    return header(tag, size() - before);
}

int BerWriter::unsigned_integer(std::uint8_t tag, std::uint32_t value) {
    const std::size_t before = size();
    std::uint32_t rest = value;
    do {
        if (int status = prepend(static_cast<std::uint8_t>(rest & 0xff)); status) return status;
        rest >>= 8;
    } while (rest);
    // A set top bit would make the number read as negative, so 200 becomes 00 c8. The largest
    // value therefore takes five content bytes.
    if (buffer_[start_] & 0x80)
        if (int status = prepend(0); status) return status;
    return header(tag, size() - before);
}

int BerWriter::string(std::uint8_t tag, std::span<const std::uint8_t> data) {
    if (int status = raw(data); status) return status;
    return header(tag, data.size());
}

int BerWriter::null(std::uint8_t tag) { return header(tag, 0); }

int BerWriter::oid(std::uint8_t tag, const Oid& oid) {
    const std::size_t before = size();
    // Writes seven bits per byte, lowest group first. That group ends the subidentifier and has no
    // continuation bit, while the ones in front of it do: 311 becomes 82 37.
    auto subid = [this](std::uint32_t number) {
        if (int status = prepend(static_cast<std::uint8_t>(number & 0x7f)); status) return status;
        for (number >>= 7; number; number >>= 7)
            if (int status = prepend(static_cast<std::uint8_t>(0x80 | (number & 0x7f))); status) return status;
        return static_cast<int>(kCodecOk);
    };
    if (!oid.empty()) {
        // Runs from the last subidentifier down to index 2, as the first two share one number that
        // must end up in front of the others. An empty OID skips all this and gets a header with
        // length 0.
        for (std::size_t i = oid.size(); i-- > 2;)
            if (int status = subid(oid[i]); status) return status;
        const std::uint32_t first = oid[0];
        // A one-element OID is encoded as if a 0 followed, so it reads back with two elements.
        const std::uint32_t second = oid.size() > 1 ? oid[1] : 0;
        // Below a first number of 2 the second may not pass 39, or the merged number would decode
        // to another pair. 1.3 merges to 43 and 2.100 to 180.
        if (first > 2 || (first < 2 && second > 39)) return kCodecBadOidHead;
        // Calculated in 64 bits because a second number above 4294967215 under 2 would wrap around
        // in 32.
        if (static_cast<std::uint64_t>(first) * 40 + second > 0xffffffffULL) return kCodecBadOidHead;
        if (int status = subid(first * 40 + second); status) return status;
    }
    return header(tag, size() - before);
}

// The tag picks the encoding and the storage must hold a matching type; a mismatch gives
// kCodecUnencodable instead of a conversion.
int BerWriter::value(const Value& value) {
    // In BER this bit marks a constructed element, and the values written here are all primitive.
    if ((value.tag & 0x20) != 0) return kCodecUnencodable;
    switch (value.tag) {
    case kTagInteger:
        if (const auto* number = std::get_if<std::int32_t>(&value.storage)) return integer(kTagInteger, *number);
        if (const auto* number = std::get_if<std::uint32_t>(&value.storage)) return unsigned_integer(kTagInteger, *number);
        return kCodecUnencodable;
    case kTagCounter: case kTagGauge: case kTagTimeTicks:
        if (const auto* number = std::get_if<std::uint32_t>(&value.storage)) return unsigned_integer(value.tag, *number);
        return kCodecUnencodable;
    case kTagIpAddress: {
        const auto* bytes = value.as_octets();
        if (!bytes || bytes->size() > 4) return kCodecUnencodable;
        // A shorter address is filled up with zeros at its end, so the bytes 10 and 1 go out as 10
        // 1 0 0.
        std::uint8_t address[4] = {0, 0, 0, 0};
        std::copy(bytes->begin(), bytes->end(), address);
        return string(kTagIpAddress, address);
    }
    case kTagOctetString: case kTagOpaque: {
        const auto* bytes = value.as_octets();
        return bytes ? string(value.tag, *bytes) : static_cast<int>(kCodecUnencodable);
    }
    case kTagNull: case kTagNoSuchObject: case kTagNoSuchInstance: case kTagEndOfMibView: return null(value.tag);
    case kTagOid: {
        const Oid* name = value.as_oid();
        return name ? oid(kTagOid, *name) : static_cast<int>(kCodecUnencodable);
    }
    default: return kCodecUnencodable;
    }
}

int decode_length(std::span<const std::uint8_t> bytes, std::size_t& length, std::size_t& used) {
    if (bytes.empty()) return 1;
    if (bytes[0] < 0x80) {
        length = bytes[0];
        used = 1;
        return kCodecOk;
    }
    const std::size_t count = bytes[0] & 0x7f;
    if (count == 0 || count > 4) return kCodecUndecodable;  // indefinite form, or absurd
    // The count is known but its bytes have not all arrived; length and used are still untouched
    // at this point.
    if (bytes.size() < 1 + count) return 1;
    length = 0;
    // Most significant byte first: 82 01 2c gives 300, with used set to 3.
    for (std::size_t i = 1; i <= count; ++i) length = (length << 8) | bytes[i];
    used = 1 + count;
    return kCodecOk;
}

int BerReader::peek_tag(std::uint8_t& tag) const {
    if (at_end()) return kCodecUndecodable;
    tag = bytes_[position_];
    return kCodecOk;
}

int BerReader::header(std::uint8_t& tag, std::size_t& length) {
    if (left() < 2) return kCodecUndecodable;
    tag = bytes_[position_];
    // Low tag bits that are all ones announce a tag number continued in further bytes.
    if ((tag & 0x1f) == 0x1f) return kCodecUndecodable;
    std::size_t used = 0;
    // Running out of bytes is an error here, not a request for more, because the enclosing element
    // is already complete.
    if (decode_length(bytes_.subspan(position_ + 1), length, used) != kCodecOk) return kCodecUndecodable;
    // A successful decode_length used no more than the bytes after the tag, so this subtraction
    // cannot wrap around. The position moves only after this check.
    if (length > left() - 1 - used) return kCodecUndecodable;
    position_ += 1 + used;
    return kCodecOk;
}

int BerReader::contents(std::uint8_t tag, std::span<const std::uint8_t>& contents) {
    std::uint8_t found = 0;
    std::size_t length = 0;
    const std::size_t start = position_;
    if (int status = header(found, length); status) return status;
    if (found != tag) {
        // A wrong tag puts the position back, so the caller can try the same element as another
        // type.
        position_ = start;
        return kCodecUndecodable;
    }
    contents = bytes_.subspan(position_, length);
    position_ += length;
    return kCodecOk;
}

// This reader steps past the whole element at once; the inner one has its own position and views
// the same bytes, which must outlive it.
int BerReader::enter(std::uint8_t tag, BerReader& reader) {
    std::span<const std::uint8_t> inside;
    if (int status = contents(tag, inside); status) return status;
    reader = BerReader(inside);
    return kCodecOk;
}

int BerReader::integer(std::uint8_t tag, std::int32_t& value) {
    std::span<const std::uint8_t> inside;
    if (int status = contents(tag, inside); status) return status;
    if (inside.empty()) return kCodecUndecodable;
    // sign-extended from the first byte; longer contents keep the low 32 bits
    std::uint32_t bits = (inside[0] & 0x80) ? 0xffffffffu : 0;
    for (std::uint8_t byte : inside) bits = (bits << 8) | byte;
    // For example, ff 7f starts from all ones and ends as ffffff7f, which is -129.
    value = static_cast<std::int32_t>(bits);
    return kCodecOk;
}

int BerReader::unsigned_integer(std::uint8_t tag, std::uint32_t& value) {
    std::span<const std::uint8_t> inside;
    if (int status = contents(tag, inside); status) return status;
    if (inside.empty()) return kCodecUndecodable;
    value = 0;
    // No sign is applied, so the padding zero the writer adds drops out: 00 c8 gives 200. Contents
    // over four bytes keep the low 32 bits.
    for (std::uint8_t byte : inside) value = (value << 8) | byte;
    return kCodecOk;
}

int BerReader::octets(std::uint8_t tag, std::vector<std::uint8_t>& value) {
    std::span<const std::uint8_t> inside;
    if (int status = contents(tag, inside); status) return status;
    value.assign(inside.begin(), inside.end());
    return kCodecOk;
}

int BerReader::oid(Oid& value) {
    std::span<const std::uint8_t> inside;
    if (int status = contents(kTagOid, inside); status) return status;
    value.clear();
    std::uint64_t number = 0;
    bool in_subid = false;
    for (std::uint8_t byte : inside) {
        if (!in_subid && byte == 0x80) return kCodecUndecodable;  // padded subidentifier
        number = (number << 7) | (byte & 0x7f);
        // Checked after every byte, so the 64-bit number never grows far enough to overflow in the
        // shift.
        if (number > 0xffffffffULL) return kCodecUndecodable;
        in_subid = true;
        if (byte & 0x80) continue;
        if (value.empty()) {
            // Undoes the merging of the first two subidentifiers: 43 gives 1.3, and 180 gives
            // 2.100 because everything from 80 up belongs to 2.
            const std::uint32_t first = number < 40 ? 0 : (number < 80 ? 1 : 2);
            value.push_back(first);
            value.push_back(static_cast<std::uint32_t>(number - first * 40));
        } else {
            value.push_back(static_cast<std::uint32_t>(number));
        }
        number = 0;
        in_subid = false;
    }
    // Contents that end on a byte with the continuation bit are cut off; value then holds the
    // subidentifiers finished so far.
    return in_subid ? static_cast<int>(kCodecUndecodable) : static_cast<int>(kCodecOk);
}

int BerReader::null() {
    std::span<const std::uint8_t> inside;
    if (int status = contents(kTagNull, inside); status) return status;
    return inside.empty() ? static_cast<int>(kCodecOk) : static_cast<int>(kCodecUndecodable);
}

int BerReader::value(Value& value) {
    std::uint8_t tag = 0;
    // Only looks at the tag, since the typed read chosen below consumes and checks it again.
    if (int status = peek_tag(tag); status) return status;
    value = Value{};
    value.tag = tag;
    switch (tag) {
    case kTagInteger: {
        std::int32_t number = 0;
        if (int status = integer(tag, number); status) return status;
        value.storage = number;
        return kCodecOk;
    }
    case kTagOctetString: case kTagOpaque: {
        std::vector<std::uint8_t> bytes;
        if (int status = octets(tag, bytes); status) return status;
        value.storage = std::move(bytes);
        return kCodecOk;
    }
    case kTagNull: return null();
    case kTagOid: {
        Oid name;
        if (int status = oid(name); status) return status;
        value.storage = std::move(name);
        return kCodecOk;
    }
    case kTagIpAddress: {
        std::vector<std::uint8_t> bytes;
        if (int status = octets(tag, bytes); status) return status;
        // Accepts fewer than four bytes too, the same range the writer takes.
        if (bytes.size() > 4) return kCodecUndecodable;
        value.storage = std::move(bytes);
        return kCodecOk;
    }
    case kTagCounter: case kTagGauge: case kTagTimeTicks: {
        std::uint32_t number = 0;
        if (int status = unsigned_integer(tag, number); status) return status;
        value.storage = number;
        return kCodecOk;
    }
    default: return kCodecUndecodable;  // Counter64 and the SNMPv2 exceptions included
    }
}

}  // namespace snmp
