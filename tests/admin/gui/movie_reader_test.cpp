// The movie reader on real encoder output and on files the RIFF writer damages.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <cstring>

#include "admin/gui/movie/gui_movie_reader.h"
#include "movie_files.h"
#include "process/child_run.h"
#include "process/temp_dir.h"

namespace {

using movie_files::Bytes;
using movie_files::Chunk;
using movie_files::ChunkWithLength;
using movie_files::List;
using movie_files::Riff;
using movie_files::Word;

// Reads the little-endian order that Word writes. The caller must have four readable bytes at
// `at`.
std::uint32_t WordAt(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// One read, its outputs owned and freed like the clip player does.
struct Movie {
    // `bytes` is declared first and the outputs have default values, so all of them are set before
    // loadVideo gets their addresses.
    explicit Movie(Bytes file) : bytes(std::move(file)) {
        ok = loadVideo(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()), &wav,
                       &wavLength, &frames, &frameCount);
    }
    // Frees by `frameCount`, the size of the array, and not by the number of pictures made. A
    // failed read leaves null pointers, which std::free accepts.
    ~Movie() {
        freeVideoFrames(frames, frameCount);
        std::free(wav);
    }
    // `frameCount` counts slots, not pictures, so this counts up to the first slot without a
    // picture. Three frames in a block of 16 give 3.
    unsigned framesMade() const {
        unsigned count = 0;
        while (count < frameCount && frames[count].picture != nullptr) ++count;
        return count;
    }
    Bytes wavBytes() const { return wav == nullptr ? Bytes() : Bytes(reinterpret_cast<char*>(wav), wavLength); }

    Bytes bytes;
    bool ok = false;
    unsigned char* wav = nullptr;
    unsigned wavLength = 0;
    VideoFrame* frames = nullptr;
    unsigned frameCount = 0;
};

// Each 10 x 10 frame adds 328 bytes: the 8-byte chunk header and 320 bytes of rows.
Bytes Frames(std::uint32_t width, std::uint32_t height, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) out += Chunk("00db", movie_files::SolidFrame24(width, height, 0, 200, 0));
    return out;
}

// The header states 3 frames whatever `movieChunks` holds, so a test with 1 or 17 frames also
// shows that the count comes from the chunks. The default of 66666 microseconds is about 15 frames
// a second.
Bytes Avi(std::uint32_t width, std::uint32_t height, const Bytes& movieChunks, bool withSound = false,
          std::uint32_t microseconds = 66666) {
    return Riff("AVI ", {movie_files::HeaderList(microseconds, 3, width, height, withSound),
                         Chunk("LIST", "movi" + movieChunks)});
}

// QImage saves to a file here, which is read back before `dir` goes out of scope.
Bytes PngOf(int width, int height) {
    const auto dir = std::make_unique<rez_test::TempDir>();
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::yellow);
    const std::string path = dir->File("p.png");
    image.save(QString::fromStdString(path), "PNG");
    return movie_files::ReadAll(path);
}

// What one file should give: `frames` is the pictures made, `capacity` the slots in the returned
// array, and `wavLength` the whole sound image with its header.
struct Case {
    const char* name;
    Bytes file;
    bool ok;
    unsigned frames;
    unsigned capacity;
    unsigned wavLength;
};

// The parameter is an index into Cases(), which builds the table anew at each call.
class MovieReaderTable : public testing::TestWithParam<int> {};

std::vector<Case> Cases() {
    const Bytes frame10 = Chunk("00db", movie_files::SolidFrame24(10, 10, 0, 200, 0));
    const Bytes sound = Chunk("01wb", Bytes(100, '\x11'));
    // 44 bytes in front of the samples: two 100-byte sound chunks therefore give 244, and a
    // declared stream without samples gives 44 alone.
    const unsigned header = 16 + 28;  // PCM format record + WAV header
    // Slots come in blocks of 16, so 1 frame expects 16 and 17 frames expect 32. The "strf" record
    // says 24 bits in each AVI that has one, yet 16-bit and 32-bit rows are expected to load, so
    // the chunk length has to settle the depth. For 3 x 2 pixels, 24 bytes are two rows of 9
    // padded to 12, and 16 bytes are two rows of 6 padded to 8. A length of 321 fits no depth at
    // 10 x 10. In an AVZ file the "audf" data is the sound image itself, so its length is expected
    // unchanged.
    return {
        {"three frames", Avi(10, 10, Frames(10, 10, 3)), true, 3, 16, 0},
        {"seventeen frames take two blocks", Avi(10, 10, Frames(10, 10, 17)), true, 17, 32, 0},
        {"frames and sound", Avi(10, 10, frame10 + sound + frame10 + sound, true), true, 2, 16, header + 200},
        {"sound before the header is skipped", Avi(10, 10, sound + frame10), true, 1, 16, 0},
        {"compressed chunk ends the frames", Avi(10, 10, frame10 + Chunk("00dc", Bytes(320, '\0')) + frame10),
         true, 1, 16, 0},
        {"compressed first, sound declared", Avi(10, 10, Chunk("00dc", Bytes(320, '\0')) + frame10, true), true,
         0, 0, header},
        {"compressed first, no sound", Avi(10, 10, Chunk("00dc", Bytes(320, '\0'))), false, 0, 0, 0},
        {"frame of no depth ends the frames", Avi(10, 10, frame10 + Chunk("00db", Bytes(321, '\0'))), true, 1,
         16, 0},
        {"frame cut by the end is dropped", Avi(10, 10, frame10 + ChunkWithLength("00db", 320, Bytes(100, '\0'))),
         true, 1, 16, 0},
        {"sound cut by the end is dropped",
         Avi(10, 10, sound + ChunkWithLength("01wb", 1000, Bytes(10, '\x22')), true), true, 0, 0, header + 100},
        {"length past the end of the file", Avi(10, 10, ChunkWithLength("00db", 0xFFFFFFF0U, "")), false, 0, 0,
         0},
        {"3-pixel rows at 24 bits", Avi(3, 2, Chunk("00db", Bytes(24, '\x40'))), true, 1, 16, 0},
        {"3-pixel rows at 16 bits", Avi(3, 2, Chunk("00db", Bytes(16, '\x40'))), true, 1, 16, 0},
        {"32-bit rows", Avi(4, 1, Chunk("00db", Bytes(16, '\x40'))), true, 1, 16, 0},
        {"zero width", Avi(0, 10, frame10), false, 0, 0, 0},
        {"avih longer than 56 bytes",
         Riff("AVI ", {List("hdrl", {Chunk("avih", movie_files::MainHeader(1000, 1, 10, 10) + Word(0))}),
                       Chunk("LIST", "movi" + frame10)}),
         false, 0, 0, 0},
        {"no movi list", Riff("AVI ", {movie_files::HeaderList(1000, 1, 10, 10, true)}), false, 0, 0, 0},
        {"first chunk not hdrl", Riff("AVI ", {Chunk("JUNK", "abcd"), Chunk("LIST", "movi" + frame10)}), false, 0,
         0, 0},
        {"WAVE form", Riff("WAVE", {Chunk("fmt ", movie_files::PcmFormat(8000)), Chunk("data", "abcd")}), false,
         0, 0, 0},
        {"not RIFF", Bytes("RIFX") + Word(4) + "AVI ", false, 0, 0, 0},
        {"empty", Bytes(), false, 0, 0, 0},
        {"cut inside the form type", Bytes("RIFF") + Word(4) + "AV", false, 0, 0, 0},
        {"AVZ: sound, frames and an odd chunk",
         Riff("AVZ ", {Chunk("audf", "RIFF-wav-bytes"), Chunk("vidf", Word(100) + PngOf(4, 4)),
                       Chunk("odd!", "123"), Chunk("vidf", Word(250) + PngOf(4, 4))}),
         true, 2, 16, 14},
        {"AVZ: a later audf is ignored", Riff("AVZ ", {Chunk("audf", "first"), Chunk("audf", "second one")}),
         true, 0, 0, 5},
        {"AVZ: short vidf ends the scan", Riff("AVZ ", {Chunk("vidf", "ab"), Chunk("vidf", Word(5) + PngOf(2, 2))}),
         false, 0, 0, 0},
        {"AVZ: undecodable picture ends the scan",
         Riff("AVZ ", {Chunk("vidf", Word(5) + PngOf(2, 2)), Chunk("vidf", Word(5) + "garbage"),
                       Chunk("vidf", Word(5) + PngOf(2, 2))}),
         true, 1, 16, 0},
        {"AVZ: cut audf is dropped", Riff("AVZ ", {ChunkWithLength("audf", 50, "short")}), false, 0, 0, 0},
    };
}

TEST_P(MovieReaderTable, ReadsWhatTheFileHolds) {
    const Case c = Cases()[static_cast<std::size_t>(GetParam())];
    SCOPED_TRACE(c.name);
    Movie movie(c.file);
    EXPECT_EQ(movie.ok, c.ok);
    EXPECT_EQ(movie.framesMade(), c.frames);
    EXPECT_EQ(movie.frameCount, c.capacity);
    EXPECT_EQ(movie.wavLength, c.wavLength);
    // Slots past the last picture must be cleared, because framesMade and the callers of the
    // reader find the end by the null picture.
    for (unsigned i = movie.framesMade(); i < movie.frameCount; ++i) {
        EXPECT_EQ(movie.frames[i].picture, nullptr);
        EXPECT_EQ(movie.frames[i].duration, 0U);
    }
    // A failed read must hand out no buffers, even when some chunks were read before the failure.
    if (!movie.ok) {
        EXPECT_EQ(movie.wav, nullptr);
        EXPECT_EQ(movie.frames, nullptr);
    }
}

// The range follows the size of the table, so a new row becomes a test without a change here.
INSTANTIATE_TEST_SUITE_P(Files, MovieReaderTable, testing::Range(0, static_cast<int>(Cases().size())),
                         [](const testing::TestParamInfo<int>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, and they must differ. "AVZ: cut audf is dropped" becomes
                             // "AVZ__cut_audf_is_dropped", so two rows that differ in punctuation
                             // alone would clash.
                             std::string name = Cases()[static_cast<std::size_t>(info.param)].name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(MovieReader, FrameTimesAndDepths) {
    Movie avi(Avi(10, 10, Frames(10, 10, 3)));
    ASSERT_EQ(avi.framesMade(), 3U);
    for (unsigned i = 0; i < 3; ++i) {
        // 66666 microseconds are cut to 66 milliseconds, not rounded to 67.
        EXPECT_EQ(avi.frames[i].duration, 66U);
        EXPECT_EQ(avi.frames[i].picture->size(), QSize(10, 10));
        EXPECT_EQ(avi.frames[i].picture->toImage().pixelColor(5, 5), QColor(0, 200, 0));
    }
    // An AVZ picture carries its own duration in the word before the PNG. The 3-byte "odd!" chunk
    // has a pad byte, so the second picture is found only if the reader steps over that byte too.
    Movie avz(Riff("AVZ ", {Chunk("vidf", Word(100) + PngOf(4, 3)), Chunk("odd!", "123"),
                            Chunk("vidf", Word(250) + PngOf(4, 3))}));
    ASSERT_EQ(avz.framesMade(), 2U);
    EXPECT_EQ(avz.frames[0].duration, 100U);
    EXPECT_EQ(avz.frames[1].duration, 250U);
    EXPECT_EQ(avz.frames[1].picture->size(), QSize(4, 3));
}

// Makes a fresh movie for each test, 3 frames of 16 x 16 at 15 per second, and keeps its bytes as
// ffmpeg wrote them. The tests change copies.
class FfmpegMovie : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(movie_files::WriteFfmpegAvi(dir.File("x.avi"), 3, 16, 16, 15));
        file = movie_files::ReadAll(dir.File("x.avi"));
    }
    // The byte count of every sound chunk of ffmpeg's movi list.
    static unsigned SoundBytes(const Bytes& avi) {
        unsigned total = 0;
        std::size_t at = avi.find("movi") + 4;
        while (at + 8 <= avi.size()) {
            const std::uint32_t length = WordAt(reinterpret_cast<const unsigned char*>(avi.data() + at + 4));
            if (avi.compare(at + 2, 2, "wb") == 0) total += length;
            // The walk does not know where the movi list ends, so it stops at the index that
            // follows the list.
            if (avi.compare(at, 4, "idx1") == 0) break;
            at += 8 + length + (length & 1U);
        }
        return total;
    }
    rez_test::TempDir dir;
    Bytes file;
};

TEST_F(FfmpegMovie, UncompressedFramesAndTheirSound) {
    // The frames must be renamed first, because the reader takes "##dc" as compressed and stops
    // there.
    Movie movie(movie_files::RenameVideoChunks(file));
    ASSERT_TRUE(movie.ok);
    ASSERT_EQ(movie.framesMade(), 3U);
    EXPECT_EQ(movie.frameCount, 16U);
    EXPECT_EQ(movie.frames[0].duration, 66U);
    // Frames are read as bottom-up rows with the height of "avih"; ffmpeg writes
    // top-down rows (a negative height in its "strf"), so its red top half comes
    // out at the bottom.
    const QImage first = movie.frames[0].picture->toImage();
    EXPECT_EQ(first.size(), QSize(16, 16));
    EXPECT_EQ(first.pixelColor(5, 2), QColor(0, 0, 255));
    EXPECT_EQ(first.pixelColor(5, 13), QColor(255, 0, 0));

    const Bytes wav = movie.wavBytes();
    // With a 16-byte format record the data length sits at offset 40, so 44 bytes must exist
    // before the fields below are read.
    ASSERT_GE(wav.size(), 44U);
    const auto* bytes = reinterpret_cast<const unsigned char*>(wav.data());
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // A RIFF length leaves out the id and the length field itself, 8 bytes together.
    EXPECT_EQ(WordAt(bytes + 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    const std::uint32_t format = WordAt(bytes + 16);
    EXPECT_EQ(wav.substr(20 + format, 4), "data");
    // The format record may vary in size, so the data header is found from its length: 12 bytes of
    // RIFF and WAVE, 8 of "fmt " header, then the record. Adding the 8 bytes of the data header
    // gives the 28 used below.
    EXPECT_EQ(WordAt(bytes + 24 + format), SoundBytes(file));
    EXPECT_EQ(WordAt(bytes + 24 + format), wav.size() - (format + 28));

    // sox reads the image as the 8000 Hz mono sound ffmpeg wrote.
    movie_files::WriteAll(dir.File("sound.wav"), wav);
    const auto info = rez_test::RunChild({"soxi", "-r", dir.File("sound.wav")});
    EXPECT_EQ(info.out, "8000\n");
}

// The file still loads because its header declares a sound stream, but reading stops at the first
// video chunk, so the sound image is a header with a data length of 0.
TEST_F(FfmpegMovie, CompressedChunkIdsGiveSoundWithoutData) {
    // ffmpeg names its raw frames "##dc", the id of compressed ones.
    Movie movie(file);
    ASSERT_TRUE(movie.ok);
    EXPECT_EQ(movie.framesMade(), 0U);
    const auto* bytes = movie.wav;
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(WordAt(bytes + 24 + WordAt(bytes + 16)), 0U);
}

// Reads ever longer beginnings of one file. A longer one must never give fewer frames than a
// shorter one, nor more frames or sound than the whole.
TEST_F(FfmpegMovie, CutAnywhereKeepsWhatCameBefore) {
    const Bytes whole = movie_files::RenameVideoChunks(file);
    Movie full(whole);
    unsigned previousFrames = 0;
    // The odd step makes cuts fall at odd and even offsets, inside ids, lengths and data alike.
    for (std::size_t length = 0; length <= whole.size(); length += 7) {
        Movie cut(whole.substr(0, length));
        SCOPED_TRACE(length);
        EXPECT_GE(cut.framesMade(), previousFrames);
        EXPECT_LE(cut.framesMade(), full.framesMade());
        EXPECT_LE(cut.wavLength, full.wavLength);
        previousFrames = cut.framesMade();
    }
}

// A zero byte in the first code matches any letter, so a code of 0 matches every chunk. The first
// letter is the lowest byte, 'R' being 0x52, which agrees with a little-endian read from the file.
TEST(MovieReader, WildcardCodes) {
    EXPECT_TRUE(EqualsFCC(BuildFCC(0, 0, 'd', 'b'), BuildFCC('0', '7', 'd', 'b')));
    EXPECT_FALSE(EqualsFCC(BuildFCC(0, 0, 'd', 'b'), BuildFCC('0', '7', 'd', 'c')));
    EXPECT_TRUE(EqualsFCC(0, BuildFCC('L', 'I', 'S', 'T')));
    EXPECT_EQ(BuildFCC('R', 'I', 'F', 'F'), 0x46464952UL);
}

// The chunk takes 12 bytes, 8 of header and 4 of data. A refused read must leave the position
// where it was, so that the same place can be tried again with another code.
TEST(MovieReader, ReadChunkSizes) {
    Bytes bytes = Chunk("abcd", "xyz!");
    DataStream stream(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
    unsigned char out[16] = {};
    EXPECT_FALSE(stream.readChunk(BuildFCC('x', 'b', 'c', 'd'), out, sizeof out, 1));
    EXPECT_EQ(stream.getPos(), 0U);
    EXPECT_FALSE(stream.readChunk(0, out, 6, 0));
    EXPECT_EQ(stream.getPos(), 0U);
    EXPECT_FALSE(stream.readChunk(0, out, 11, 1));  // data does not fit
    EXPECT_EQ(stream.getPos(), 0U);
    EXPECT_TRUE(stream.readChunk(0, out, 12, 1));
    EXPECT_EQ(stream.getPos(), 12U);
    EXPECT_EQ(std::memcmp(out + 8, "xyz!", 4), 0);
    // Back to the start, since the read above consumed the chunk. With 0 as the last argument four
    // bytes are accepted, while six were refused.
    stream.setPos(0);
    EXPECT_TRUE(stream.readChunk(0, out, 4, 0));
    EXPECT_EQ(stream.getPos(), 4U);
}

}  // namespace

namespace {

TEST(MovieReader, BottomUpRowsComeOutTheRightWayUp) {
    // Two rows of 2 pixels, 24 bits: the first row in the file is the bottom one.
    const Bytes rows = movie_files::SolidFrame24(2, 1, 0, 0, 255) + movie_files::SolidFrame24(2, 1, 255, 0, 0);
    Movie movie(Avi(2, 2, Chunk("00db", rows)));
    ASSERT_EQ(movie.framesMade(), 1U);
    const QImage frame = movie.frames[0].picture->toImage();
    // Column 1 also tells the depths apart. Two pixels take 8 bytes a row both at 24 bits with
    // padding and at 32 bits, so 16 bytes fit either. Read as 32 bits, the second pixel of the top
    // row would come out green instead of red.
    EXPECT_EQ(frame.pixelColor(1, 0), QColor(255, 0, 0));
    EXPECT_EQ(frame.pixelColor(1, 1), QColor(0, 0, 255));
}

}  // namespace
