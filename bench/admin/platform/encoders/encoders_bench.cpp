// Decoding a 50 MB embedded file, step by step, against the standard tools
// doing the same kind of work (gzip is a reference for speed, not format).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "admin/platform/encoders/base64.h"
#include "admin/platform/encoders/compress.h"
#include "admin/platform/encoders/md5.h"
#include "bench_data.h"
#include "process/whole_file.h"

using encoders_bench::FiftyMegabytes;
using encoders_bench::RunQuietly;

namespace {

// Encoded forms of the one sample, kept both in memory for the library calls and as files for the
// command-line tools.
struct Prepared {
    std::string base64_path;
    std::vector<unsigned char> base64_text;
    std::vector<std::uint16_t> base64_units;
    std::vector<unsigned char> packed;
    std::string gzip_path;
};

// The static initialiser runs the lambda once, on the first call. Benchmarks call this before
// their loops, so the encoding and packing stay out of the measured time. A failure aborts, since
// the decoders would have no input to measure.
const Prepared& Prepare() {
    static const Prepared prepared = [] {
        const auto& sample = FiftyMegabytes();
        Prepared p;
        unsigned char* text = nullptr;
        unsigned long text_length = 0;
        if (!Base64_Encode(sample.data.data(), sample.data.size(), &text, &text_length)) std::abort();
        p.base64_text.assign(text, text + text_length);
        // Widens each text byte to one 16-bit unit, so 'A' (0x41) becomes 0x0041, which gives the
        // UTF-16 input without a second encoding.
        p.base64_units.assign(text, text + text_length);
        // The encoder's buffer comes back through the pointer and is the caller's to free; both
        // copies are made by now.
        std::free(text);
        p.base64_path = sample.directory + "/data.b64";
        rez_test::WriteWholeFile(p.base64_path, std::string(p.base64_text.begin(), p.base64_text.end()));

        unsigned char* packed = nullptr;
        unsigned long packed_length = 0;
        if (!Compress_Pack(sample.data.data(), sample.data.size(), &packed, &packed_length)) std::abort();
        p.packed.assign(packed, packed + packed_length);
        std::free(packed);

        p.gzip_path = sample.directory + "/data.gz";
        // With -c gzip writes to standard output, which RunQuietly sends to gzip_path, and leaves
        // the raw file in place for the MD5 benchmarks.
        if (!RunQuietly({"gzip", "-c", sample.data_path}, p.gzip_path)) std::abort();
        return p;
    }();
    return prepared;
}

void BM_Base64Decode(benchmark::State& state) {
    const Prepared& p = Prepare();
    for (auto _ : state) {
        unsigned char* data = nullptr;
        unsigned long length = 0;
        if (!Base64_Decode(p.base64_text.data(), p.base64_text.size(), &data, &length)) state.SkipWithError("decode");
        benchmark::DoNotOptimize(data);
        // Freed inside the loop, so each iteration pays for allocation as well as decoding and
        // memory does not grow.
        std::free(data);
    }
    // Counts decoded bytes, not the longer base64 text (four characters for three bytes), so the
    // rate can be set beside the other decoders.
    state.SetBytesProcessed(state.iterations() * FiftyMegabytes().data.size());
}

// What the package reader calls: the UTF-16 text with blanks dropped.
void BM_Base64DecodeIgnoreWSUtf16(benchmark::State& state) {
    const Prepared& p = Prepare();
    for (auto _ : state) {
        unsigned char* data = nullptr;
        unsigned long length = 0;
        if (!Base64_DecodeIgnoreWS(p.base64_units.data(), p.base64_units.size(), &data, &length)) {
            state.SkipWithError("decode");
        }
        benchmark::DoNotOptimize(data);
        std::free(data);
    }
    state.SetBytesProcessed(state.iterations() * FiftyMegabytes().data.size());
}

// The time covers starting the process and reading the file as well as decoding, unlike the
// in-memory loops above.
void BM_Base64DecodeCoreutils(benchmark::State& state) {
    const Prepared& p = Prepare();
    for (auto _ : state) {
        if (!RunQuietly({"base64", "-d", p.base64_path})) state.SkipWithError("base64 -d");
    }
    state.SetBytesProcessed(state.iterations() * FiftyMegabytes().data.size());
}

void BM_Pack(benchmark::State& state) {
    const auto& sample = FiftyMegabytes();
    for (auto _ : state) {
        unsigned char* packed = nullptr;
        unsigned long length = 0;
        if (!Compress_Pack(sample.data.data(), sample.data.size(), &packed, &length)) state.SkipWithError("pack");
        std::free(packed);
    }
    // The rate is over raw input bytes, not over the smaller or larger packed result.
    state.SetBytesProcessed(state.iterations() * sample.data.size());
}

void BM_UnPack(benchmark::State& state) {
    const Prepared& p = Prepare();
    // Allocated once at full size, so an iteration only has to refill it.
    std::vector<unsigned char> input(p.packed.size());
    for (auto _ : state) {
        // The refill is needed before each call but is not part of unpacking, so the timer stands
        // still for it.
        state.PauseTiming();
        std::memcpy(input.data(), p.packed.data(), input.size());  // unpacking unscrambles its input
        state.ResumeTiming();
        unsigned char* data = nullptr;
        unsigned long length = 0;
        if (!Compress_UnPack(input.data(), input.size(), &data, &length)) state.SkipWithError("unpack");
        std::free(data);
    }
    state.SetBytesProcessed(state.iterations() * FiftyMegabytes().data.size());
    // Packed size in units of 2^20 bytes, to be read against the 50 of the raw sample.
    state.counters["packed_MB"] = static_cast<double>(p.packed.size()) / (1 << 20);
}

void BM_GzipDecompress(benchmark::State& state) {
    const Prepared& p = Prepare();
    for (auto _ : state) {
        if (!RunQuietly({"gzip", "-dc", p.gzip_path})) state.SkipWithError("gzip -d");
    }
    state.SetBytesProcessed(state.iterations() * FiftyMegabytes().data.size());
}

// Hashes the bytes already in memory, so set against BM_Md5File it shows what going through the
// file adds.
void BM_Md5Buffer(benchmark::State& state) {
    const auto& sample = FiftyMegabytes();
    unsigned char key[MD5_KEY_SIZE];
    for (auto _ : state) {
        MD5_CreateKey(sample.data.data(), sample.data.size(), key);
        benchmark::DoNotOptimize(key);
    }
    state.SetBytesProcessed(state.iterations() * sample.data.size());
}

void BM_Md5File(benchmark::State& state) {
    const auto& sample = FiftyMegabytes();
    unsigned char key[MD5_KEY_SIZE];
    for (auto _ : state) {
        // This overload takes a path instead of a buffer and a length; the cast only fits the path
        // to its parameter type.
        if (!MD5_CreateKey(reinterpret_cast<const unsigned char*>(sample.data_path.c_str()), key)) {
            state.SkipWithError("md5 file");
        }
    }
    state.SetBytesProcessed(state.iterations() * sample.data.size());
}

void BM_Md5sum(benchmark::State& state) {
    const auto& sample = FiftyMegabytes();
    for (auto _ : state) {
        // The digest goes to /dev/null, the default output path; only the exit status is looked
        // at.
        if (!RunQuietly({"md5sum", sample.data_path})) state.SkipWithError("md5sum");
    }
    state.SetBytesProcessed(state.iterations() * sample.data.size());
}

}  // namespace

// Wall time matters for the tool benchmarks: their work happens in a child process, which this
// process's CPU time would leave out. The others use it too, so the figures compare.
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Base64DecodeIgnoreWSUtf16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Base64DecodeCoreutils)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnPack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GzipDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5Buffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5File)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5sum)->Unit(benchmark::kMillisecond)->UseRealTime();
