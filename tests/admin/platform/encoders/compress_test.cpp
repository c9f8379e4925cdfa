/*
 * Checks the packer by round trips, by exact layout and by forging its fields. Packed data is
 * scrambled with the generic key, so PackPlain unscrambles it to expose the fields, and Scrambled
 * restores the scrambling before UnPack sees it. The plain form has a 28-byte header with
 * big-endian numbers: unpacked length at 12, symbol count at 16, table offset at 20 and stream
 * offset at 24. Symbol entries of 8 bytes follow, then the code stream. All helpers depend on the
 * generic key staying the same between the steps.
 */
#include "admin/platform/encoders/compress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admin/platform/encoders/encrypt.h"
#include "child_process.h"

namespace {

using Bytes = std::vector<unsigned char>;
using radiz_test::RandomBytes;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Packs and hands back the packed data unscrambled, to look at its fields.
Bytes PackPlain(const Bytes& data) {
    unsigned char* packed = nullptr;
    unsigned long length = 0;
    EXPECT_TRUE(Compress_Pack(data.data(), data.size(), &packed, &length));
    Bytes result(packed, packed + length);
    std::free(packed);
    // Without a key argument the current generic key is used, so it must still be the one that was
    // in force when packing.
    Decrypt_Generic(result.data(), result.size());
    return result;
}

// Works on its own copy, so the caller keeps the plain form for further changes.
Bytes Scrambled(Bytes plain) {
    Encrypt_Generic(plain.data(), plain.size());
    return plain;
}

// Takes the data by value because Compress_UnPack unscrambles its input in place. The optional
// keeps a refusal apart from a valid result of zero bytes.
std::optional<Bytes> UnPack(Bytes packed) {
    unsigned char* data = nullptr;
    unsigned long length = 0;
    if (!Compress_UnPack(packed.data(), packed.size(), &data, &length)) return std::nullopt;
    Bytes result(data, data + length);
    std::free(data);
    return result;
}

std::optional<Bytes> RoundTrip(const Bytes& data) { return UnPack(Scrambled(PackPlain(data))); }

// Puts the most significant byte first whatever the host order, so 00 00 00 1C reads as 28. The
// caller must make sure that four bytes exist at the offset.
std::uint32_t ReadBE32(const Bytes& bytes, std::size_t at) {
    return (bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
}

void WriteBE32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    // The shift goes 24, 16, 8, 0, which stores the top byte first and mirrors ReadBE32.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

TEST(EncodersCompress, TwoBytesGiveTheDocumentedLayout) {
    const Bytes packed = PackPlain({0x00, 0x01});
    // 28 header bytes, two table entries of 8 bytes and one stream byte make 45, which is also why
    // the stream offset below is 44.
    ASSERT_EQ(packed.size(), 45u);
    // The magic has 9 characters and is filled up with NUL to 12 bytes.
    EXPECT_EQ(std::memcmp(packed.data(), "ADCMPv1.0\0\0\0", 12), 0);
    EXPECT_EQ(ReadBE32(packed, 12), 2u) << "unpacked length";
    EXPECT_EQ(ReadBE32(packed, 16), 2u) << "symbol count";
    EXPECT_EQ(ReadBE32(packed, 20), 28u);
    EXPECT_EQ(ReadBE32(packed, 24), 44u);
    const Bytes table(packed.begin() + 28, packed.begin() + 44);
    // An entry is the byte value, three zero bytes and a big-endian count, here value 0 once and
    // value 1 once.
    EXPECT_EQ(table, (Bytes{0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(packed[44], 0x40) << "codes 0 and 1, then zero bits";
    EXPECT_EQ(RoundTrip({0x00, 0x01}), (Bytes{0x00, 0x01}));
}

TEST(EncodersCompress, EveryByteValueOnceGivesEightBitCodes) {
    Bytes all(256);
    for (unsigned v = 0; v < 256; ++v) all[v] = static_cast<unsigned char>(v);
    const Bytes packed = PackPlain(all);
    // 256 codes of 8 bits: 256 stream bytes plus the closing zero byte.
    ASSERT_EQ(packed.size(), 28u + 8 * 256 + 256 + 1);
    EXPECT_EQ(packed.back(), 0);
    EXPECT_EQ(RoundTrip(all), all);
}

TEST(EncodersCompress, WholeByteStreamEndsWithAZeroByte) {
    // Four distinct values with equal counts give 2-bit codes: 4 symbols are 8 bits.
    const Bytes data{'a', 'b', 'c', 'd'};
    const Bytes packed = PackPlain(data);
    // The stream takes bits / 8 + 1 bytes: 8 bits need 2, while the 2 bits of the two-byte layout
    // test need 1 and empty data still has 1.
    ASSERT_EQ(packed.size(), 28u + 8 * 4 + 1 + 1);
    EXPECT_EQ(packed.back(), 0);
    EXPECT_EQ(RoundTrip(data), data);
}

TEST(EncodersCompress, RoundTripsSmallAndDegenerateData) {
    // Covers no symbol at all, a single distinct symbol with one and with many occurrences, and
    // uneven counts.
    const std::vector<Bytes> cases = {
        {}, {0x7F}, Bytes(1000, 'x'), {0, 0, 1}, ToBytes("abracadabra"),
    };
    for (const Bytes& data : cases) {
        SCOPED_TRACE(data.size());
        // A refused unpack is nullopt, which differs from an empty vector, so the empty case
        // cannot pass by failing.
        EXPECT_EQ(RoundTrip(data), data);
    }
    EXPECT_EQ(PackPlain({}).size(), 29u) << "empty data: header and one stream byte";
}

TEST(EncodersCompress, RoundTripsRandomData) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        // Every fourth seed uses 2 distinct values at most, the seeds after those 17, and the rest
        // the full byte range.
        const unsigned alphabet = seed % 4 == 0 ? 2 : seed % 4 == 1 ? 17 : 256;
        const Bytes data = ToBytes(RandomBytes(seed * 997 % 20000 + 1, seed, alphabet));
        ASSERT_EQ(RoundTrip(data), data) << "seed " << seed;
    }
    // A skewed distribution makes long codes that cross the decoder's lookup width.
    Bytes skewed;
    // Counts double from 1 to 524288 for values 0 to 19 and start again at 1 for values 20 to 29,
    // giving 1049598 bytes with a few very rare values among them.
    for (unsigned v = 0; v < 30; ++v) skewed.insert(skewed.end(), std::size_t{1} << (v % 20), static_cast<unsigned char>(v));
    EXPECT_EQ(RoundTrip(skewed), skewed);
}

TEST(EncodersCompress, RoundTripsRealFiles) {
    for (const char* path : {"/etc/passwd", "/bin/sh", "/usr/bin/cmake"}) {
        SCOPED_TRACE(path);
        std::string content;
        try {
            content = radiz_test::ReadWholeFile(path);
        } catch (...) {
            // A file that cannot be read is skipped, so the test does not depend on what is
            // installed.
            continue;
        }
        const Bytes data = ToBytes(content);
        EXPECT_EQ(RoundTrip(data), data);
    }
}

TEST(EncodersCompress, UnpackLeavesTheInputUnscrambled) {
    const Bytes data = ToBytes("hello, packed world");
    Bytes packed = Scrambled(PackPlain(data));
    EXPECT_TRUE(Compress_IsValidCompression(packed.data(), packed.size()));
    const Bytes before = packed;
    EXPECT_TRUE(Compress_IsValidCompression(packed.data(), packed.size()));
    EXPECT_EQ(packed, before) << "the validity test changes nothing";

    unsigned char* out = nullptr;
    unsigned long length = 0;
    ASSERT_TRUE(Compress_UnPack(packed.data(), packed.size(), &out, &length));
    std::free(out);
    // Ten bytes are the nine characters and the first NUL, readable now because the successful
    // call unscrambled the caller's buffer.
    EXPECT_EQ(std::memcmp(packed.data(), "ADCMPv1.0", 10), 0);
    // Clears the freed pointer so that the check below can show that a refusal leaves it alone.
    out = nullptr;
    EXPECT_FALSE(Compress_UnPack(packed.data(), packed.size(), &out, &length)) << "second call sees plain data";
    EXPECT_EQ(out, nullptr);
    // Ten bytes are fewer than the 28-byte header.
    EXPECT_FALSE(Compress_IsValidCompression(packed.data(), 10));
}

// Every damaged or forged stream is refused; none may crash or allocate what
// its header claims.
TEST(EncodersCompress, RefusesDamagedAndForgedData) {
    const Bytes data = ToBytes(RandomBytes(5000, 42, 40));
    const Bytes good = PackPlain(data);
    // Taken from the intact data because the table size depends on how many distinct values occur;
    // the last case captures it by value.
    const std::uint32_t stream_offset = ReadBE32(good, 24);
    const struct {
        const char* name;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"cut inside the stream", [](Bytes& b) { b.resize(b.size() - 10); }},
        {"cut to the header", [](Bytes& b) { b.resize(20); }},
        {"wrong magic", [](Bytes& b) { b[3] = 'X'; }},
        {"count changed", [](Bytes& b) { WriteBE32(b, 28 + 4, ReadBE32(b, 28 + 4) + 1); }},
        {"count moved between values", [](Bytes& b) {
             // Offsets 32 and 40 hold the counts of the first two entries. One goes up and the
             // other down, so the sum still equals the unpacked length and a check of the total
             // alone would not notice.
             WriteBE32(b, 28 + 4, ReadBE32(b, 28 + 4) + 1);
             WriteBE32(b, 36 + 4, ReadBE32(b, 36 + 4) - 1);
         }},
        {"huge unpacked length", [](Bytes& b) { WriteBE32(b, 12, 0xFFFFFFF0u); }},
        {"huge length and counts", [](Bytes& b) {
             WriteBE32(b, 12, 0xFFFFFFF0u);
             // Raises the first count so that all counts add up to the forged length: 5000 +
             // 0xFFFFFFF0 - 5000. Header and table then agree on almost 4 GiB, and only the short
             // stream contradicts them.
             WriteBE32(b, 28 + 4, ReadBE32(b, 28 + 4) + 0xFFFFFFF0u - 5000);
         }},
        {"symbol count past 256", [](Bytes& b) { WriteBE32(b, 16, 257); }},
        {"symbol table outside", [](Bytes& b) { WriteBE32(b, 20, 0xFFFFFFF0u); }},
        {"stream outside", [](Bytes& b) { WriteBE32(b, 24, 0xFFFFFFF0u); }},
        {"stream at the very end", [](Bytes& b) { WriteBE32(b, 24, static_cast<std::uint32_t>(b.size())); }},
        {"stream bits flipped", [stream_offset](Bytes& b) {
             for (std::size_t i = stream_offset; i < b.size(); i += 3) b[i] ^= 0x5A;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = good;
        c.damage(damaged);
        // Scrambling again after the damage matters: plain data would be refused for its magic,
        // and the altered field would never be reached.
        EXPECT_EQ(UnPack(Scrambled(damaged)), std::nullopt);
    }
    // Shows that the refusals above come from the damage and not from the helpers.
    EXPECT_EQ(UnPack(Scrambled(good)), data) << "the undamaged original still unpacks";
}

TEST(EncodersCompress, RefusesBadArguments) {
    unsigned char* out = nullptr;
    unsigned long length = 0;
    EXPECT_FALSE(Compress_Pack(nullptr, 5, &out, &length));
    EXPECT_FALSE(Compress_Pack(reinterpret_cast<const unsigned char*>("x"), 1, nullptr, &length));
    EXPECT_FALSE(Compress_UnPack(nullptr, 5, &out, &length));
    // Shorter than the header, so the length alone must lead to refusal before any field is read.
    unsigned char tiny[5] = {};
    EXPECT_FALSE(Compress_UnPack(tiny, sizeof tiny, &out, &length));
    EXPECT_FALSE(Compress_IsValidCompression(nullptr, 100));
    EXPECT_EQ(out, nullptr);
}

}  // namespace
