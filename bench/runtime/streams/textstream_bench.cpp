// Decoding a 200 MB Shift_JIS file with textstream, against ICU's ucnv_toUChars
// converting the whole file in one call (the floor). The file is generated in
// /tmp at the first run and deleted when the program ends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/streams/textstream.h"

namespace {

// Compares textstream, reading a Shift_JIS file in blocks or character by character, with one ICU
// call over the same bytes in memory. The file is written when File() is first called, which the
// benchmarks do before their timed loops. All three report bytes of input per second and the
// number of characters from one pass, so their results can be set side by side.
constexpr std::size_t kFileBytes = 200u * 1024 * 1024;

// Owns the temporary file: the constructor creates and fills it, the destructor removes it. With
// no benchmark state at hand to report an error to, a failed mkstemp or conversion aborts the
// program.
class ShiftJisFile {
public:
    ShiftJisFile() {
        char pattern[] = "/tmp/rez-textstream-bench-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) std::abort();
        // mkstemp is used for its unique name; the file it made is opened again by path below.
        close(fd);
        path_ = pattern;
        UErrorCode status = U_ZERO_ERROR;
        UConverter* converter = ucnv_open("Shift_JIS", &status);
        if (U_FAILURE(status)) std::abort();
        // Japanese prose with ASCII markup and digits, like a page of a manual.
        const std::u16string line =
            u"<p>プロキシのキャッシュを更新します。設定ファイル kovproxy.conf を読み、"
            u"最もよく要求された URL を 12345 回取得しました。</p>\n";
        std::string header = "<html><head><meta charset=\"Shift_JIS\"></head><body>\n";
        // Shift_JIS needs at most two bytes per character, so four per unit leave ample room.
        std::vector<char> chunk(line.size() * 4 + 16);
        std::ofstream out(path_, std::ios::binary);
        out << header;
        std::size_t size = header.size();
        // The line is converted once and the same bytes are then written over and over. converted
        // is their count, without a terminator.
        const int32_t converted = ucnv_fromUChars(converter, chunk.data(), static_cast<int32_t>(chunk.size()),
                                                  reinterpret_cast<const UChar*>(line.data()),
                                                  static_cast<int32_t>(line.size()), &status);
        if (U_FAILURE(status)) std::abort();
        // Whole lines are written, so no two-byte character is cut at the end, and the file may
        // exceed kFileBytes by less than one line. The stream is flushed when the constructor
        // returns, before a reader can open the file.
        while (size < kFileBytes) {
            out.write(chunk.data(), converted);
            size += static_cast<std::size_t>(converted);
        }
        ucnv_close(converter);
    }
    ~ShiftJisFile() { std::remove(path_.c_str()); }

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const ShiftJisFile& File() {
    static const ShiftJisFile file;
    return file;
}

// Opens the file at its end, where the position equals the real size.
std::size_t FileSize() {
    std::ifstream in(File().path(), std::ios::binary | std::ios::ate);
    return static_cast<std::size_t>(in.tellg());
}

void BM_TextstreamDecodeShiftJis(benchmark::State& state) {
    const std::string& path = File().path();
    std::vector<unsigned short> piece(16385);
    std::size_t characters = 0;
    for (auto _ : state) {
        // A new stream per iteration starts again at the beginning, so opening and reading the
        // file are part of the measured time.
        textstream stream{sstring(path.c_str())};
        characters = 0;
        while (const unsigned int got = stream.pop(piece.data(), 16384)) characters += got;
        benchmark::DoNotOptimize(piece.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize()));
    state.counters["characters"] = static_cast<double>(characters);
}

// Here pop() returns one character per call, and 0 marks the end. This would also stop at a NUL in
// the text, but the generated file has none.
void BM_TextstreamPopByCharacter(benchmark::State& state) {
    const std::string& path = File().path();
    std::size_t characters = 0;
    for (auto _ : state) {
        textstream stream{sstring(path.c_str())};
        characters = 0;
        while (stream.pop() != 0) ++characters;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize()));
    state.counters["characters"] = static_cast<double>(characters);
}

void BM_IcuToUCharsOneCall(benchmark::State& state) {
    // The file is read into memory before the loop, so unlike the two benchmarks above this one
    // times no file access.
    std::ifstream in(File().path(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string bytes = all.str();
    // A character of this text takes one or two bytes and becomes one unit, so the byte count plus
    // one for the terminator is enough.
    std::vector<UChar> out(bytes.size() + 1);
    int32_t characters = 0;
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* converter = ucnv_open("Shift_JIS", &status);
        characters = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                   static_cast<int32_t>(bytes.size()), &status);
        ucnv_close(converter);
        // One check covers both calls, since ICU functions return at once when status already
        // holds a failure.
        if (U_FAILURE(status)) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["characters"] = characters;
}

}  // namespace

BENCHMARK(BM_TextstreamDecodeShiftJis)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TextstreamPopByCharacter)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_IcuToUCharsOneCall)->Unit(benchmark::kMillisecond)->Iterations(3);
