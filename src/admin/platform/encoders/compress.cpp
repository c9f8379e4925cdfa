/*
 * Packs bytes with a Huffman code and unpacks them again. Pack counts the bytes, derives a code
 * for each, writes header, symbol table and bit stream, and scrambles the whole buffer last;
 * UnPack goes the opposite way. The table stores counts instead of codes, so both directions must
 * build exactly the same tree from the same counts. Decoding looks up several bits at once in a
 * prebuilt table and walks the tree for longer codes. The public functions check their arguments
 * and turn exceptions into a false result.
 */
#include "admin/platform/encoders/compress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "admin/platform/encoders/compress_tree.h"
#include "admin/platform/encoders/encrypt.h"

using namespace compress_detail;

namespace {

void WriteBE32(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

std::uint32_t ReadBE32(const unsigned char* at) {
    return (static_cast<std::uint32_t>(at[0]) << 24) | (at[1] << 16) | (at[2] << 8) | at[3];
}

// Appends codes most significant bit first into a zeroed buffer.
class BitWriter {
public:
    explicit BitWriter(unsigned char* out) : out_(out) {}
    void Put(const PACKHASHNODE& code) {
        // Codes are at most 47 bits long, so register plus code stays within 64.
        pending_ = (pending_ << code.length) | code.bits;
        pending_bits_ += code.length;
        // Whole bytes leave at once, so at most 7 bits wait for the next code. Bits already
        // written stay higher up in pending_, where the cast to a byte drops them.
        while (pending_bits_ >= 8) {
            pending_bits_ -= 8;
            *out_++ = static_cast<unsigned char>(pending_ >> pending_bits_);
        }
    }
    // Must follow the last Put, or the final bits are lost. The rest is padded with zeros on the
    // right: the pending bits 101 become the byte 0xA0.
    void Flush() {
        if (pending_bits_ > 0) *out_ = static_cast<unsigned char>(pending_ << (8 - pending_bits_));
    }

private:
    unsigned char* out_;
    std::uint64_t pending_ = 0;
    unsigned pending_bits_ = 0;
};

bool Pack(const unsigned char* data, unsigned long length, unsigned char** packed, unsigned long* packed_length) {
    // Empty input works too: no counts give an empty tree and no codes, and the result is a header
    // followed by one zero stream byte.
    const Counts counts = compress_CountFrequencies(data, length);
    const CodeTree tree = compress_CreateSymbolTree(counts);
    std::array<PACKHASHNODE, 256> codes;
    if (!compress_CreateHashTable(tree, codes)) return false;

    unsigned symbols = 0;
    std::uint64_t code_bits = 0;
    for (unsigned v = 0; v < 256; ++v) {
        if (counts[v] == 0) continue;
        ++symbols;
        // The exact stream size is known before any bit is written: each byte value adds its count
        // times its code length.
        code_bits += counts[v] * codes[v].length;
    }
    const unsigned long stream_offset = kHeaderSize + kSymbolEntrySize * symbols;
    // The + 1 covers a partly filled last byte: 17 bits take 3 bytes. With 16 bits it leaves a
    // spare zero byte, and empty input still gets one.
    const unsigned long total = stream_offset + code_bits / 8 + 1;
    auto* out = static_cast<unsigned char*>(std::calloc(total, 1));
    if (out == nullptr) return false;

    std::memcpy(out, kMagic, sizeof kMagic);
    WriteBE32(out + 12, static_cast<std::uint32_t>(length));
    WriteBE32(out + 16, symbols);
    WriteBE32(out + 20, kHeaderSize);
    WriteBE32(out + 24, static_cast<std::uint32_t>(stream_offset));
    unsigned char* entry = out + kHeaderSize;
    for (unsigned v = 0; v < 256; ++v) {
        if (counts[v] == 0) continue;
        entry[0] = static_cast<unsigned char>(v);
        // The three bytes between the value and its count keep the zeros from calloc.
        WriteBE32(entry + 4, static_cast<std::uint32_t>(counts[v]));
        entry += kSymbolEntrySize;
    }

    BitWriter writer(out + stream_offset);
    for (unsigned long i = 0; i < length; ++i) writer.Put(codes[data[i]]);
    writer.Flush();

    // Scrambling has to come last, as it covers the header and the table as well as the stream.
    Encrypt_Generic(out, total);
    *packed = out;
    *packed_length = total;
    return true;
}

// What a lookup of a fixed number of stream bits from the root leads to.
struct LookupEntry {
    enum Kind : unsigned char { Leaf, Inner, Missing } kind = Missing;
    unsigned char bits = 0;  // bits consumed: up to the leaf, or up to the missing child
    unsigned char value = 0;
    int node = -1;  // Inner: the node reached after all the lookup bits
};

// Wide enough for every code of most inputs, small enough to build quickly
// for a short entry and to stay in the cache.
constexpr unsigned kMaxLookupBits = 14;

unsigned LookupBitsFor(const std::array<PACKHASHNODE, 256>& codes) {
    // Starting at 1 keeps the lookup width above zero even without codes; Peek with a count of 0
    // would shift a 64-bit value by 64, which is undefined.
    unsigned longest = 1;
    for (const PACKHASHNODE& code : codes) longest = std::max(longest, code.length);
    return std::min(longest, kMaxLookupBits);
}

// Walks the tree once for each possible value of the next lookup_bits bits, first bit highest. A
// short code fills every entry that begins with it: with 3 lookup bits, the code 10 is found under
// 100 and 101, both consuming 2 bits.
std::vector<LookupEntry> MakeLookup(const CodeTree& tree, unsigned lookup_bits) {
    std::vector<LookupEntry> table(1u << lookup_bits);
    for (unsigned prefix = 0; prefix < table.size(); ++prefix) {
        LookupEntry& entry = table[prefix];
        int node = tree.root;
        for (unsigned used = 0;; ++used) {
            // A leaf exactly lookup_bits deep never gets here, because the step before already saw
            // it as a child. Entries of kind Inner therefore stand for codes longer than the
            // lookup.
            if (used == lookup_bits) {
                entry = {LookupEntry::Inner, static_cast<unsigned char>(used), 0, node};
                break;
            }
            const int child = tree.nodes[node].child[(prefix >> (lookup_bits - 1 - used)) & 1];
            // Only the tree for a single byte value has a missing child, so this marks a 1 bit
            // where that code has only 0.
            if (child < 0) {
                entry = {LookupEntry::Missing, static_cast<unsigned char>(used + 1), 0, -1};
                break;
            }
            if (tree.nodes[child].leaf) {
                entry = {LookupEntry::Leaf, static_cast<unsigned char>(used + 1), tree.nodes[child].value, -1};
                break;
            }
            node = child;
        }
    }
    return table;
}

// Reads bits most significant first; bits past the end read as 0, and the
// decoder checks every bit it consumes against `limit`.
class BitReader {
public:
    BitReader(const unsigned char* stream, std::uint64_t bytes) : stream_(stream), bytes_(bytes) {}
    std::uint64_t limit() const { return bytes_ * 8; }
    unsigned Peek(std::uint64_t position, unsigned count) const {
        const std::uint64_t byte = position >> 3;
        std::uint64_t window = 0;
        if (byte + 8 <= bytes_) {
            std::memcpy(&window, stream_ + byte, 8);
            window = __builtin_bswap64(window);  // the stream is most significant bit first
        } else {
            for (std::uint64_t i = 0; i < 8; ++i) window = (window << 8) | (byte + i < bytes_ ? stream_[byte + i] : 0);
        }
        // The left shift drops the bits of the first byte that lie before position, the right
        // shift keeps the next count bits. For position 10 the window starts at byte 1 and loses 2
        // bits. Count must be 1 to 57, since up to 7 of the 64 bits are dropped.
        return static_cast<unsigned>((window << (position & 7)) >> (64 - count));
    }

private:
    const unsigned char* stream_;
    std::uint64_t bytes_;
};

bool Decode(const CodeTree& tree, const std::array<PACKHASHNODE, 256>& codes, const BitReader& reader,
            unsigned char* out, std::uint64_t length) {
    // Tested before the root, because an empty result comes with an empty tree and is still valid.
    if (length == 0) return true;
    if (tree.root < 0) return false;  // bytes to produce but no code to produce them
    const unsigned lookup_bits = LookupBitsFor(codes);
    const std::vector<LookupEntry> lookup = MakeLookup(tree, lookup_bits);
    const std::uint64_t limit = reader.limit();
    std::uint64_t position = 0;
    for (std::uint64_t produced = 0; produced < length; ++produced) {
        const LookupEntry& entry = lookup[reader.Peek(position, lookup_bits)];
        // Peek supplies zeros past the end, and these can look like a valid code. Comparing the
        // bits consumed with the limit is what rejects a stream that stops inside a code.
        if (position + entry.bits > limit) return false;
        position += entry.bits;
        if (entry.kind == LookupEntry::Missing) return false;
        if (entry.kind == LookupEntry::Leaf) {
            out[produced] = entry.value;
            continue;
        }
        int node = entry.node;
        // The lookup used up its bits without reaching a leaf, so the rest of the code is followed
        // one bit at a time, with the same check against the limit for each.
        while (!tree.nodes[node].leaf) {
            if (position + 1 > limit) return false;
            node = tree.nodes[node].child[reader.Peek(position, 1)];
            ++position;
            if (node < 0) return false;
        }
        out[produced] = tree.nodes[node].value;
    }
    return true;
}

bool UnPack(unsigned char* packed, unsigned long packed_length, unsigned char** data, unsigned long* length) {
    Decrypt_Generic(packed, packed_length);
    if (packed_length < kHeaderSize || std::memcmp(packed, kMagic, sizeof kMagic) != 0) return false;
    const std::uint64_t unpacked_length = ReadBE32(packed + 12);
    const std::uint64_t symbols = ReadBE32(packed + 16);
    const std::uint64_t table_offset = ReadBE32(packed + 20);
    const std::uint64_t stream_offset = ReadBE32(packed + 24);
    // The 32-bit fields were widened to 64 bits, so this sum cannot wrap around and pass the
    // comparison by accident.
    if (symbols > 256 || table_offset + kSymbolEntrySize * symbols > packed_length ||
        stream_offset > packed_length) {
        return false;
    }

    Counts counts{};
    std::uint64_t counted = 0;
    for (std::uint64_t i = 0; i < symbols; ++i) {
        const unsigned char* entry = packed + table_offset + kSymbolEntrySize * i;
        // A byte value listed twice keeps its last count. The total is therefore summed from
        // counts after the loop, not from the entries as they are read.
        counts[entry[0]] = ReadBE32(entry + 4);
    }
    for (const std::uint64_t count : counts) counted += count;
    // Every output byte must be listed in the table; the final recount would
    // refuse anything else, and checking first keeps a forged length from
    // sizing the output.
    if (counted != unpacked_length) return false;

    const CodeTree tree = compress_CreateSymbolTree(counts);
    std::array<PACKHASHNODE, 256> codes;
    if (!compress_CreateHashTable(tree, codes)) return false;
    std::uint64_t code_bits = 0;
    for (unsigned v = 0; v < 256; ++v) code_bits += counts[v] * codes[v].length;
    const BitReader reader(packed + stream_offset, packed_length - stream_offset);
    // The counts say how many bits the stream needs at least; a shorter one is refused before the
    // output buffer is allocated.
    if (code_bits > reader.limit()) return false;

    // The extra byte holds the final zero and keeps the request above zero for empty data.
    auto* out = static_cast<unsigned char*>(std::malloc(unpacked_length + 1));
    if (out == nullptr) return false;
    // A damaged stream can still decode to the right number of bytes. Counting them again and
    // comparing with the table catches output that the table does not describe.
    if (!Decode(tree, codes, reader, out, unpacked_length) ||
        compress_CountFrequencies(out, unpacked_length) != counts) {
        std::free(out);
        return false;
    }
    out[unpacked_length] = 0;
    *data = out;
    *length = unpacked_length;
    return true;
}

}  // namespace

bool Compress_Pack(const unsigned char* data, unsigned long length, unsigned char** packed,
                   unsigned long* packed_length) {
    if (packed == nullptr || packed_length == nullptr || (data == nullptr && length > 0)) return false;
    if (length > 0xFFFFFFFFUL) return false;
    // The vectors and the work list may throw when memory runs out. That happens before the output
    // buffer is allocated in Pack, so nothing is leaked on this way out.
    try {
        return Pack(data, length, packed, packed_length);
    } catch (...) {  // allocation failure inside the tree code
        return false;
    }
}

bool Compress_UnPack(unsigned char* packed, unsigned long packed_length, unsigned char** data,
                     unsigned long* length) {
    if (packed == nullptr || packed_length == 0 || data == nullptr || length == nullptr) return false;
    try {
        return UnPack(packed, packed_length, data, length);
    } catch (...) {
        return false;
    }
}

bool Compress_IsValidCompression(const unsigned char* packed, unsigned long packed_length) {
    if (packed == nullptr || packed_length < 11) return false;
    unsigned char head[sizeof kMagic];
    // Decrypt_Generic works in place, so a copy of the first bytes is unscrambled to leave the
    // input alone. This relies on a prefix unscrambling to the same bytes as it would within the
    // whole buffer.
    std::memcpy(head, packed, sizeof head);
    Decrypt_Generic(head, sizeof head);
    return std::memcmp(head, kMagic, sizeof kMagic) == 0;
}
