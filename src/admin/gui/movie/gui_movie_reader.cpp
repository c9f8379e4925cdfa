/*
 * Turns an AVI or AVZ file held in memory into a WAV image and an array of pictures. loadVideo
 * empties the outputs, checks the RIFF header and picks a reader by form type; both readers walk
 * the chunks with a DataStream and grow the outputs through MovieOutputs. The AVI reader builds a
 * WAV header from the stream format, appends the sound chunks and fills in the sizes last. An
 * error raised on the way ends in loadVideo, which frees whatever was made so far.
 */
#include "admin/gui/movie/gui_movie_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/core/deru_error.h"
#include "runtime/core/memory.h"

namespace {

const unsigned long fccRiff = BuildFCC('R', 'I', 'F', 'F');
const unsigned long fccList = BuildFCC('L', 'I', 'S', 'T');
const unsigned long fccAnyFrame = BuildFCC(0, 0, 'd', 'b');
const unsigned long fccAnySound = BuildFCC(0, 0, 'w', 'b');

// The 14-byte bitmap file header and the 40-byte info header that follows it.
constexpr unsigned bitmapHeaderSize = 54;
// 20 bytes stand before the format record and 8 after it, for the data chunk's id and size.
constexpr unsigned wavHeaderSize = 28;  // plus the format record

void putWord(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}

void putHalf(unsigned char* at, std::uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

// Reads byte by byte, so the address needs no alignment and the host's byte order does not matter.
// Four bytes must be there; callers check the length first.
std::uint32_t wordAt(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The outputs of one read and the two ways they grow.
struct MovieOutputs {
    unsigned char** wav;
    unsigned* wavLength;
    VideoFrame** frames;
    unsigned* frameCount;
    unsigned framesUsed = 0;

    void growWav(std::uint64_t length) {
        if (length > UINT32_MAX) deruError_Raise(EOVERFLOW);
        // Asks for at least one byte, since realloc with size 0 may free the block and return
        // null. When it fails, the old block still belongs to *wav and loadVideo frees it.
        void* grown = std::realloc(*wav, length == 0 ? 1 : static_cast<std::size_t>(length));
        if (grown == nullptr) deruError_Raise(ENOMEM);
        *wav = static_cast<unsigned char*>(grown);
    }

    void appendWav(const unsigned char* bytes, unsigned length) {
        const unsigned old = *wavLength;
        growWav(std::uint64_t{old} + length);
        std::memcpy(*wav + old, bytes, length);
        *wavLength = old + length;
    }

    // False when the bytes are no picture the toolkit can decode.
    bool appendFrame(const unsigned char* image, unsigned length, std::uint32_t duration) {
        auto* picture = new QPixmap();
        if (!picture->loadFromData(image, length)) {
            delete picture;
            return false;
        }
        void* array = *frames;
        try {
            MemReallocArrayFunction(&array, sizeof(VideoFrame), frameCount, framesUsed + 1, 16);
        } catch (...) {
            // The picture is not in the array yet, so freeVideoFrames would not find it.
            delete picture;
            throw;
        }
        *frames = static_cast<VideoFrame*>(array);
        (*frames)[framesUsed++] = VideoFrame{picture, duration};
        return true;
    }
};

// The wave format record of the sound stream becomes a WAV header with both
// sizes still 0 (they are written once all sound bytes are in).
void buildWavHeader(MovieOutputs& out, const unsigned char* format, std::uint32_t formatLength) {
    // A 16-byte format record gives a header of 44 bytes, with the data size at offset 40. The
    // header is written from the start of the buffer and resets the length, so a second call
    // replaces the first header.
    const std::uint64_t length = std::uint64_t{formatLength} + wavHeaderSize;
    out.growWav(length);
    unsigned char* header = *out.wav;
    std::memcpy(header, "RIFF\0\0\0\0WAVEfmt ", 16);
    putWord(header + 16, formatLength);
    std::memcpy(header + 20, format, formatLength);
    std::memcpy(header + 20 + formatLength, "data\0\0\0\0", 8);
    *out.wavLength = static_cast<unsigned>(length);
}

void finishWavSizes(MovieOutputs& out, std::uint32_t formatLength) {
    if (*out.wavLength == 0) return;
    // With a 16-byte format and 1000 bytes of sound the image is 1044 bytes long: offset 4 gets
    // 1036 and offset 40 gets 1000.
    putWord(*out.wav + 4, *out.wavLength - 8);
    putWord(*out.wav + 24 + formatLength, *out.wavLength - (formatLength + wavHeaderSize));
}

// The strh/strf pairs of one "strl" list. Like the original scan it runs on to
// the end of the data: a later stream's strf while audio is set replaces the header.
void scanStreamList(DataStream& stream, MovieOutputs& out, std::uint32_t& formatLength) {
    bool audio = false;
    std::uint32_t id = 0;
    std::uint32_t length = 0;
    while (true) {
        const unsigned start = stream.getPos();
        if (!stream.readChunkHeader(id, length)) return;
        // Measured here, while the position is at the chunk's data. For a chunk that is cut off,
        // skipChunk goes to the end and the next header read ends the loop.
        const bool complete = length <= stream.left();
        if (id == BuildFCC('s', 't', 'r', 'h') && length >= 4 && complete)
            audio = wordAt(stream.here()) == BuildFCC('a', 'u', 'd', 's');
        else if (id == BuildFCC('s', 't', 'r', 'f') && audio && complete) {
            buildWavHeader(out, stream.here(), length);
            formatLength = length;
        }
        stream.skipChunk(start, length);
    }
}

struct FrameGeometry {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t microsecondsPerFrame;
};

// 24, 16 or 32 by which depth's rows fill exactly `length` bytes; 0 for none.
unsigned bitsPerPixelFor(std::uint32_t length, const FrameGeometry& geometry) {
    const std::uint64_t width = geometry.width;
    // Bitmap rows are padded to a multiple of 4 bytes. A frame 10 wide and 5 high has rows of 32,
    // 20 or 40 bytes, so a length of 160 means 24 bits, 100 means 16 and 200 means 32.
    const std::uint64_t rows24 = (3 * width + 3) / 4 * 4;
    const std::uint64_t rows16 = (2 * width + 3) / 4 * 4;
    const std::uint64_t rows32 = 4 * width;
    // The order decides where depths tie: at width 1 all three give rows of 4 bytes, and 24 is
    // taken.
    if (length == geometry.height * rows24) return 24;
    if (length == geometry.height * rows16) return 16;
    if (length == geometry.height * rows32) return 32;
    return 0;
}

bool appendBitmapFrame(MovieOutputs& out, const unsigned char* pixels, std::uint32_t length,
                       const FrameGeometry& geometry, unsigned bitsPerPixel) {
    // The pixels are wrapped into a complete bitmap file in memory, since appendFrame takes an
    // image file. That file is only needed until the picture has been decoded.
    const std::uint64_t fileLength = std::uint64_t{length} + bitmapHeaderSize;
    if (fileLength > UINT32_MAX) return false;
    auto* file = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(fileLength)));
    if (file == nullptr) deruError_Raise(ENOMEM);
    // Fields not written below stay 0, among them the compression, where 0 means plain pixels.
    std::memset(file, 0, bitmapHeaderSize);
    file[0] = 'B';
    file[1] = 'M';
    putWord(file + 2, static_cast<std::uint32_t>(fileLength));
    putWord(file + 10, bitmapHeaderSize);
    putWord(file + 14, 40);
    putWord(file + 18, geometry.width);
    putWord(file + 22, geometry.height);
    putHalf(file + 26, 1);
    putHalf(file + 28, static_cast<std::uint16_t>(bitsPerPixel));
    // Colours used stays 0: true-colour bitmaps carry no colour table.
    std::memcpy(file + bitmapHeaderSize, pixels, length);
    bool made = false;
    try {
        // Whole milliseconds, the rest dropped: 66667 microseconds become 66.
        made = out.appendFrame(file, static_cast<unsigned>(fileLength), geometry.microsecondsPerFrame / 1000);
    } catch (...) {
        std::free(file);
        throw;
    }
    std::free(file);
    return made;
}

// The chunks of the "movi" list up to the first one that is no uncompressed
// frame or sound, cut off, or undecodable.
void scanMovieList(DataStream& stream, MovieOutputs& out, const FrameGeometry& geometry) {
    std::uint32_t id = 0;
    std::uint32_t length = 0;
    while (stream.readChunkHeader(id, length)) {
        // readChunkHeader left the position at the data, 8 bytes past the start that skipChunk
        // counts from.
        const unsigned start = stream.getPos() - 8;
        // A chunk that the end of the file cuts off is dropped.
        if (length > stream.left()) return;
        if (EqualsFCC(fccAnyFrame, id)) {
            const unsigned bitsPerPixel = bitsPerPixelFor(length, geometry);
            if (bitsPerPixel == 0) return;
            if (!appendBitmapFrame(out, stream.here(), length, geometry, bitsPerPixel)) return;
        } else if (EqualsFCC(fccAnySound, id)) {
            // Without a WAV header no sound format is known, so the bytes are passed over and the
            // frames still load.
            if (*out.wavLength != 0) out.appendWav(stream.here(), length);
        } else {
            // The "idx1" index that commonly follows the movie data ends the scan here.
            return;
        }
        stream.skipChunk(start, length);
    }
}

}  // namespace

bool loadVideo_avi(DataStream& stream, unsigned char** wav, unsigned* wavLength, VideoFrame** frames,
                   unsigned* frameCount) {
    MovieOutputs out{wav, wavLength, frames, frameCount};
    const unsigned headerListStart = stream.getPos();
    std::uint32_t id = 0;
    std::uint32_t headerListLength = 0;
    std::uint32_t listType = 0;
    if (!stream.readChunkHeader(id, headerListLength) || id != fccList) return false;
    if (!stream.readWord(listType) || listType != BuildFCC('h', 'd', 'r', 'l')) return false;

    // Room for the 8-byte chunk header and 56 bytes of fields. A longer "avih" chunk makes
    // readChunk fail; a shorter one leaves the missing fields 0, which the check below rejects for
    // the frame count and both dimensions.
    unsigned char mainHeader[64] = {};
    if (!stream.readChunk(BuildFCC('a', 'v', 'i', 'h'), mainHeader, sizeof mainHeader, 1)) return false;
    // readChunk stops right after the data and does not step over the pad byte of an odd length.
    stream.align();
    const unsigned char* fields = mainHeader + 8;
    const FrameGeometry geometry{wordAt(fields + 32), wordAt(fields + 36), wordAt(fields)};
    if (wordAt(fields + 16) == 0 || geometry.width == 0 || geometry.height == 0) return false;

    std::uint32_t formatLength = 0;
    std::uint32_t length = 0;
    while (true) {
        const unsigned start = stream.getPos();
        if (!stream.readChunkHeader(id, length)) break;
        if (id == fccList && stream.readWord(listType) && listType == BuildFCC('s', 't', 'r', 'l'))
            scanStreamList(stream, out, formatLength);
        // Counts from the list's own start, so it does not matter how far scanStreamList read on.
        stream.skipChunk(start, length);
    }

    // The loop above ran to the end of the data, so go back to just behind the header list to look
    // for "movi".
    stream.skipChunk(headerListStart, headerListLength);
    while (true) {
        const unsigned start = stream.getPos();
        if (!stream.readChunkHeader(id, length)) return false;
        if (id == fccList && stream.readWord(listType) && listType == BuildFCC('m', 'o', 'v', 'i')) break;
        stream.skipChunk(start, length);
    }
    scanMovieList(stream, out, geometry);
    finishWavSizes(out, formatLength);
    return *wavLength != 0 || out.framesUsed != 0;
}

bool loadVideo_avz(DataStream& stream, unsigned char** wav, unsigned* wavLength, VideoFrame** frames,
                   unsigned* frameCount) {
    MovieOutputs out{wav, wavLength, frames, frameCount};
    std::uint32_t id = 0;
    std::uint32_t length = 0;
    while (true) {
        const unsigned start = stream.getPos();
        if (!stream.readChunkHeader(id, length)) break;
        if (length > stream.left()) break;  // cut off by the end of the file: dropped
        // Only the first sound chunk is taken. It holds a whole WAV file, so its sizes need no
        // finishing.
        if (id == BuildFCC('a', 'u', 'd', 'f') && *wav == nullptr) {
            out.appendWav(stream.here(), length);
        } else if (id == BuildFCC('v', 'i', 'd', 'f')) {
            if (length < 4) break;
            // The chunk begins with the display time in milliseconds and the image file follows.
            // One that cannot be decoded ends the reading, and the frames before it are kept.
            if (!out.appendFrame(stream.here() + 4, length - 4, wordAt(stream.here()))) break;
        }
        stream.skipChunk(start, length);
    }
    return *wavLength != 0 || out.framesUsed != 0;
}

void freeVideoFrames(VideoFrame* frames, unsigned frameCount) {
    if (frames == nullptr) return;
    // Runs over the whole capacity, so the unused entries must hold null pictures, which delete
    // ignores.
    for (unsigned index = 0; index < frameCount; ++index) delete frames[index].picture;
    std::free(frames);
}

bool loadVideo(unsigned char* data, unsigned size, unsigned char** wav, unsigned* wavLength, VideoFrame** frames,
               unsigned* frameCount) {
    *wav = nullptr;
    *wavLength = 0;
    *frames = nullptr;
    *frameCount = 0;
    DataStream stream(data, size);
    unsigned char riff[8];
    std::uint32_t formType = 0;
    bool found = false;
    // With withData 0 the position stops behind the RIFF length, where the form type stands. That
    // length itself is not used; the buffer's size bounds the reading.
    if (stream.readChunk(fccRiff, riff, sizeof riff, 0) && stream.readWord(formType)) {
        // Running out of memory fails this read rather than the process.
        try {
            if (EqualsFCC(BuildFCC('A', 'V', 'I', ' '), formType))
                found = loadVideo_avi(stream, wav, wavLength, frames, frameCount);
            else if (EqualsFCC(BuildFCC('A', 'V', 'Z', ' '), formType))
                found = loadVideo_avz(stream, wav, wavLength, frames, frameCount);
        } catch (const deruError&) {
            found = false;
        } catch (const std::bad_alloc&) {
            found = false;
        }
    }
    if (found) return true;
    // Covers a form reader that gave up half way as well as one that threw, since both leave what
    // they made in the outputs.
    freeVideoFrames(*frames, *frameCount);
    std::free(*wav);
    *wav = nullptr;
    *wavLength = 0;
    *frames = nullptr;
    *frameCount = 0;
    return false;
}
