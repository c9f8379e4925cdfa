/*
 * Builds RIFF files in memory as byte strings and runs ffmpeg and sox for files that a real
 * encoder should make. Small pieces nest into larger ones: numbers become little-endian fields,
 * fields become chunk data, and chunks are joined into lists and a form, with lengths taken from
 * data already built. Nothing is shared between calls, so pieces can be cut, repeated or given a
 * false length before they are wrapped. The encoder functions write to a path, and the bytes come
 * back through a separate read.
 */
#include "movie_files.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "process/child_run.h"

namespace movie_files {

namespace {
// Both encoder calls get this limit of 60 seconds.
rez_test::ChildOptions PatientOptions() {
    rez_test::ChildOptions options;
    options.timeout_ms = 60000;
    return options;
}
}  // namespace

// Lowest byte first whatever the host's byte order: 0x1234 gives 34 12 00 00.
Bytes Word(std::uint32_t value) {
    Bytes out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
    return out;
}

Bytes Half(std::uint16_t value) { return Bytes{static_cast<char>(value), static_cast<char>(value >> 8)}; }

// The length field leaves out the pad byte: "abc" gives length 3 but takes 12 bytes, 8 of header,
// 3 of data and 1 of padding. `id` must be four characters, as nothing here checks it.
Bytes Chunk(const std::string& id, const Bytes& data, bool pad) {
    Bytes out = id + Word(static_cast<std::uint32_t>(data.size())) + data;
    if (pad && data.size() % 2 != 0) out += '\0';
    return out;
}

Bytes ChunkWithLength(const std::string& id, std::uint32_t length, const Bytes& data) {
    return id + Word(length) + data;
}

namespace {
Bytes Joined(const std::vector<Bytes>& chunks) {
    Bytes out;
    for (const Bytes& chunk : chunks) out += chunk;
    return out;
}
}  // namespace

// The type is part of the data, so its 4 bytes count in the length: two 12-byte chunks give 28.
Bytes List(const std::string& type, const std::vector<Bytes>& chunks) { return Chunk("LIST", type + Joined(chunks)); }

Bytes Riff(const std::string& form, const std::vector<Bytes>& chunks) { return Chunk("RIFF", form + Joined(chunks)); }

Bytes MainHeader(std::uint32_t microsecondsPerFrame, std::uint32_t frames, std::uint32_t width,
                 std::uint32_t height) {
    return Word(microsecondsPerFrame) + Word(0) + Word(0) + Word(0x10) + Word(frames) + Word(0) + Word(1) +
           Word(0) + Word(width) + Word(height) + Bytes(16, '\0');
}

Bytes PcmFormat(std::uint32_t rate) {
    // A mono 16-bit sample takes 2 bytes, so 8000 samples make 16000 bytes a second.
    return Half(1) + Half(1) + Word(rate) + Word(rate * 2) + Half(2) + Half(16);
}

namespace {
Bytes StreamHeader(const std::string& type, const std::string& handler) {
    return type + handler + Bytes(48, '\0');
}
}  // namespace

Bytes HeaderList(std::uint32_t microsecondsPerFrame, std::uint32_t frames, std::uint32_t width,
                 std::uint32_t height, bool withSound) {
    // These fields add up to the 40 bytes that the first one states. The depth is 24 whatever the
    // frames hold.
    const Bytes bitmapInfo = Word(40) + Word(width) + Word(height) + Half(1) + Half(24) + Bytes(24, '\0');
    std::vector<Bytes> chunks{Chunk("avih", MainHeader(microsecondsPerFrame, frames, width, height)),
                              List("strl", {Chunk("strh", StreamHeader("vids", "DIB ")), Chunk("strf", bitmapInfo)})};
    if (withSound)
        chunks.push_back(List("strl", {Chunk("strh", StreamHeader("auds", Bytes(4, '\0'))),
                                       Chunk("strf", PcmFormat(8000))}));
    return List("hdrl", chunks);
}

Bytes SolidFrame24(std::uint32_t width, std::uint32_t height, std::uint8_t red, std::uint8_t green,
                   std::uint8_t blue) {
    Bytes row;
    for (std::uint32_t x = 0; x < width; ++x) row += Bytes{static_cast<char>(blue), static_cast<char>(green),
                                                         static_cast<char>(red)};
    // Rounds up to a multiple of 4: 10 pixels take 30 bytes and become 32, so a 10 x 10 frame is
    // 320 bytes.
    row.resize((row.size() + 3) / 4 * 4, '\0');
    Bytes out;
    for (std::uint32_t y = 0; y < height; ++y) out += row;
    return out;
}

bool WriteFfmpegAvi(const std::string& path, int frames, int width, int height, int rate) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height / 2);
    // The cast keeps the fraction: 3 frames at 15 per second last 0.2 seconds, where integer
    // division would give 0.
    const std::string seconds = std::to_string(static_cast<double>(frames) / rate);
    const std::string each = ":s=" + size + ":r=" + std::to_string(rate) + ",format=bgr24";
    const std::string picture = "color=c=red" + each + "[top];color=c=blue" + each + "[bottom];[top][bottom]vstack";
    const auto result = rez_test::RunChild(
        {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=8000:duration=" + seconds, "-frames:v", std::to_string(frames),
         "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le", path},
        PatientOptions());
    return result.exit_status == 0;
}

Bytes RenameVideoChunks(Bytes avi) {
    const std::size_t movie = avi.find("movi");
    if (movie == Bytes::npos) return avi;
    // Walk the chunks rather than search: sample bytes may hold the same letters.
    std::size_t at = movie + 4;
    while (at + 8 <= avi.size()) {
        const auto length = static_cast<std::uint32_t>(static_cast<unsigned char>(avi[at + 4])) |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(avi[at + 5])) << 8 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(avi[at + 6])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(avi[at + 7])) << 24;
        // Overwrites one letter in place, "00dc" to "00db", so lengths and offsets stay valid.
        if (avi.compare(at + 2, 2, "dc") == 0) avi[at + 3] = 'b';
        at += 8 + length + (length & 1U);
    }
    return avi;
}

bool WriteSoxWav(const std::string& path, double seconds) {
    const auto result = rez_test::RunChild({"sox", "-n", "-r", "8000", "-b", "16", "-c", "1", path, "synth",
                                            std::to_string(seconds), "sine", "440"},
                                           PatientOptions());
    return result.exit_status == 0;
}

// A file that cannot be opened reads as empty.
Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace movie_files
