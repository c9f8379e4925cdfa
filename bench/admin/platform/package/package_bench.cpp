// Opening a package and decoding its 50 MB embedded file, stored packed and
// scrambled, the way a script component asks for it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "admin/platform/encoders/base64.h"
#include "admin/platform/encoders/compress.h"
#include "admin/platform/package/radiz.h"
#include "admin/platform/package/radiz_checksum.h"
#include "bench_data.h"
#include "process/whole_file.h"

namespace {

// Built with the encoders directly: the test writer is fine for test-sized
// packages but far too slow for 50 MB.
const std::string& PackagePath() {
    // Runs once: packs the sample, turns the packed bytes into base64 and wraps the text in the
    // package's XML. Decoding has to undo these steps in reverse.
    static const std::string path = [] {
        const auto& sample = encoders_bench::FiftyMegabytes();
        unsigned char* packed = nullptr;
        unsigned long packed_length = 0;
        if (!Compress_Pack(sample.data.data(), sample.data.size(), &packed, &packed_length)) std::abort();
        unsigned char* text = nullptr;
        unsigned long text_length = 0;
        if (!Base64_Encode(packed, packed_length, &text, &text_length)) std::abort();
        std::free(packed);
        std::string lines;
        // Room for the text plus one newline per line: 100 characters make lines of 76 and 24, and
        // 100 + 100 / 76 + 1 = 102 bytes.
        lines.reserve(text_length + text_length / 76 + 1);
        for (unsigned long at = 0; at < text_length; at += 76) {
            // The last line may be shorter than 76, so the length is capped at what is left.
            lines.append(reinterpret_cast<char*>(text) + at, std::min(76UL, text_length - at));
            lines += '\n';
        }
        std::free(text);
        // Taken over the raw sample, not the packed bytes, as is SIZE below; both describe the
        // file as it is after unpacking.
        const std::string csum = CSumBytes(sample.data.data(), sample.data.size()).c_str();
        const std::string package =
            "<RADIZ><HEADER><COMPONENTID>Bench</COMPONENTID><TYPE>object</TYPE><COMPILERVERSION>1.0</COMPILERVERSION>"
            "<DATAENCODING>base64</DATAENCODING><ENFORCEVERSION>FALSE</ENFORCEVERSION><RELEASE>FALSE</RELEASE>"
            "</HEADER><MANIFEST><FILEDECL NAME=\"data\" SIZE=\"" + std::to_string(sample.data.size()) +
            "\" COMPRESSION=\"1.0\" CSUM=\"" + csum + "\"/></MANIFEST><FILEDATA><FILE NAME=\"data\">\n" + lines +
            "</FILE></FILEDATA></RADIZ>\n";
        // Sits in the sample's directory, so it is removed together with it.
        const std::string file = sample.directory + "/bench.radiz";
        rez_test::WriteWholeFile(file, package);
        return file;
    }();
    return path;
}

void BM_RadizOpen(benchmark::State& state) {
    // Asking for the path before the loop keeps building the package out of the measured time.
    const sstring path(PackagePath().c_str());
    for (auto _ : state) {
        // A new reader each time, so opening and closing are both measured.
        RADIZ reader(path);
        benchmark::DoNotOptimize(reader.ComponentID());
    }
}

void BM_RadizOpenAndDecode50MB(benchmark::State& state) {
    const sstring path(PackagePath().c_str());
    const sstring name("data");
    for (auto _ : state) {
        // The reader is rebuilt per iteration, so no decoded content held in it can carry over to
        // the next. The time therefore includes opening; BM_RadizOpen shows how much of it that
        // is.
        RADIZ reader(path);
        VFS_FileInfo info;
        benchmark::DoNotOptimize(reader.FileContent(name, info));
    }
    // Counts raw bytes, which makes the rate comparable with the separate base64 and unpacking
    // benchmarks.
    state.SetBytesProcessed(state.iterations() * encoders_bench::FiftyMegabytes().data.size());
}

}  // namespace

// Wall time also counts waiting for the file to be read, which CPU time would leave out.
BENCHMARK(BM_RadizOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RadizOpenAndDecode50MB)->Unit(benchmark::kMillisecond)->UseRealTime();
