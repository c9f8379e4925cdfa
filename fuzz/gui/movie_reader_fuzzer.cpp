// Movie files (untrusted: clips come from packages and pages) read from memory,
// offscreen, the outputs checked for the shape the clip player relies on.
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "admin/gui/movie/gui_movie_reader.h"

// Fontconfig keeps the font set it loads on first use until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
    // A copy of exactly `size` bytes, so reading one past the end is seen.
    std::vector<unsigned char> bytes(data, data + size);
    unsigned char* wav = nullptr;
    unsigned wavLength = 0;
    VideoFrame* frames = nullptr;
    unsigned frameCount = 0;
    const bool found = loadVideo(bytes.data(), static_cast<unsigned>(bytes.size()), &wav, &wavLength, &frames,
                                 &frameCount);
    if (found != (wavLength != 0 || (frames != nullptr && frames[0].picture != nullptr))) std::abort();
    if (frameCount % 16 != 0) std::abort();
    bool ended = false;
    for (unsigned i = 0; i < frameCount; ++i) {
        if (frames[i].picture == nullptr) ended = true;
        else if (ended) std::abort();  // no picture after the first empty entry
    }
    if (wavLength != 0) {
        volatile unsigned char last = wav[wavLength - 1];
        (void)last;
    }
    freeVideoFrames(frames, frameCount);
    std::free(wav);
    return 0;
}
