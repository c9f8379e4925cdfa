#pragma once
// Movie and sound files for the clip tests: a small RIFF writer for the forms
// and damaged files no encoder makes, and the real encoders (ffmpeg, sox) for
// the rest.
#include <cstdint>
#include <string>
#include <vector>

namespace movie_files {

using Bytes = std::string;

Bytes Word(std::uint32_t value);
Bytes Half(std::uint16_t value);
// id, length and data, padded to even unless `pad` is false.
Bytes Chunk(const std::string& id, const Bytes& data, bool pad = true);
// A chunk whose length field says `length` whatever follows.
Bytes ChunkWithLength(const std::string& id, std::uint32_t length, const Bytes& data);
Bytes List(const std::string& type, const std::vector<Bytes>& chunks);
Bytes Riff(const std::string& form, const std::vector<Bytes>& chunks);

// The 56 bytes of an "avih" record.
Bytes MainHeader(std::uint32_t microsecondsPerFrame, std::uint32_t frames, std::uint32_t width,
                 std::uint32_t height);
// 16-bit mono PCM at `rate`.
Bytes PcmFormat(std::uint32_t rate);
// A hdrl list with one video stream and, when `withSound`, a PCM stream.
Bytes HeaderList(std::uint32_t microsecondsPerFrame, std::uint32_t frames, std::uint32_t width,
                 std::uint32_t height, bool withSound);
// Bottom-up 24-bit rows of one colour, each padded to 4 bytes.
Bytes SolidFrame24(std::uint32_t width, std::uint32_t height, std::uint8_t red, std::uint8_t green,
                   std::uint8_t blue);

// ffmpeg's uncompressed AVI (bgr24 frames, 16-bit PCM): `frames` frames of
// width x height at `rate` per second, the top half red and the bottom half blue,
// with a sine tone. False when ffmpeg fails.
bool WriteFfmpegAvi(const std::string& path, int frames, int width, int height, int rate);
// ffmpeg names every video chunk "##dc"; uncompressed frames are "##db".
Bytes RenameVideoChunks(Bytes avi);
// A sox tone of `seconds` as 16-bit mono WAV at 8000 Hz.
bool WriteSoxWav(const std::string& path, double seconds);

Bytes ReadAll(const std::string& path);
void WriteAll(const std::string& path, const Bytes& bytes);

}  // namespace movie_files
