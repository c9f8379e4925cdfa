// The 8-bit view of short paths through sstring against a direct ICU conversion
// with one converter kept open (the floor) and against glibc's iconv; and
// appending one unit at a time against std::u16string.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "runtime/text/locales.h"
#include "runtime/text/sstring.h"

namespace {

// The three conversion benchmarks build this many paths before timing and step through them with
// an index that wraps at this value. Each builds the same list, takes the same locale choice from
// the benchmark argument and labels its result with the codeset in use, so rows with the same
// argument can be compared.
constexpr int kPaths = 1024;
constexpr benchmark::IterationCount kConversions = 1000000;

// Short paths, some with non-ASCII names.
std::vector<std::u16string> MakePaths() {
    // Digit, name and letter repeat with periods 10, 6 and 26, so the list holds 390 distinct
    // paths and then starts over. For i = 7 the path is /home/user7/docs/Übersicht_h.txt.
    const std::u16string names[] = {u"bericht", u"Übersicht", u"ñandú", u"notes", u"café_menu", u"index"};
    std::vector<std::u16string> paths;
    for (int i = 0; i < kPaths; ++i)
        paths.push_back(u"/home/user" + std::u16string(1, u'0' + i % 10) + u"/docs/" + names[i % 6] + u"_" +
                        std::u16string(1, u'a' + i % 26) + u".txt");
    return paths;
}

// The pointer is borrowed from text and holds only while that string lives unchanged.
const unsigned short* Units(const std::u16string& text) { return reinterpret_cast<const unsigned short*>(text.c_str()); }

// Arg 0: code page 850 through a "de_DE" LOCALE; arg 1: the process's default.
LOCALE* LocaleFor(const benchmark::State& state) {
    // A null result means the default locale to the callers; they destroy only a non-null one.
    return state.range(0) == 0 ? Locale_Create("de_DE") : nullptr;
}

std::string CodesetFor(LOCALE* locale) {
    char codeset[LOCALE_CODESET_BUFFER];
    Locale_GetDefaultCodeset(locale != nullptr ? locale : Locale_GetDefault(), codeset);
    return codeset;
}

void BM_SstringAnsiView(benchmark::State& state) {
    LOCALE* locale = LocaleFor(state);
    std::vector<sstring> strings;
    for (const std::u16string& path : MakePaths()) {
        // Strings are built and given their locale before the loop, so the time covers getAnsi
        // alone. After 1024 iterations the same objects come round again, and whatever an object
        // keeps between calls then counts in its favour.
        strings.emplace_back(Units(path));
        if (locale != nullptr) strings.back().setLocale(locale);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(strings[i].getAnsi());
        i = (i + 1) % kPaths;
    }
    state.SetLabel(CodesetFor(locale));
    state.SetItemsProcessed(state.iterations());
    if (locale != nullptr) Locale_Destroy(locale);
}
BENCHMARK(BM_SstringAnsiView)->Arg(0)->Arg(1)->Iterations(kConversions);

void BM_IcuCachedConverterFloor(benchmark::State& state) {
    LOCALE* locale = LocaleFor(state);
    const std::string codeset = CodesetFor(locale);
    const std::vector<std::u16string> paths = MakePaths();
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(codeset.c_str(), &status);
    char target[512];
    std::size_t i = 0;
    for (auto _ : state) {
        // ICU calls return at once when handed a failure status, so one failed conversion would
        // turn the later ones into no-ops without this reset.
        status = U_ZERO_ERROR;
        ucnv_fromUChars(converter, target, sizeof target, paths[i].c_str(),
                        static_cast<int32_t>(paths[i].size()), &status);
        benchmark::DoNotOptimize(target);
        i = (i + 1) % kPaths;
    }
    ucnv_close(converter);
    state.SetLabel(codeset);
    state.SetItemsProcessed(state.iterations());
    if (locale != nullptr) Locale_Destroy(locale);
}
BENCHMARK(BM_IcuCachedConverterFloor)->Arg(0)->Arg(1)->Iterations(kConversions);

void BM_GlibcIconv(benchmark::State& state) {
    LOCALE* locale = LocaleFor(state);
    std::string codeset = CodesetFor(locale);
    // Only this name is respelled for iconv_open; others pass unchanged. The label below therefore
    // reads CP850 here and cp850 in the other two benchmarks.
    if (codeset == "cp850") codeset = "CP850";
    const std::vector<std::u16string> paths = MakePaths();
    // Naming the byte order means no byte order mark is expected in front of the text.
    iconv_t converter = iconv_open(codeset.c_str(), "UTF-16LE");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    char target[512];
    std::size_t i = 0;
    for (auto _ : state) {
        // A call with null buffers puts the converter back in its initial state, so each path is
        // converted independently of the one before.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(reinterpret_cast<const char*>(paths[i].c_str()));
        // iconv counts bytes, and each UTF-16 unit is two of them.
        std::size_t in_left = paths[i].size() * 2;
        char* out = target;
        // One byte is held back for the terminator written after the conversion.
        std::size_t out_left = sizeof target - 1;
        iconv(converter, &in, &in_left, &out, &out_left);
        *out = '\0';
        benchmark::DoNotOptimize(target);
        i = (i + 1) % kPaths;
    }
    iconv_close(converter);
    state.SetLabel(codeset);
    state.SetItemsProcessed(state.iterations());
    if (locale != nullptr) Locale_Destroy(locale);
}
BENCHMARK(BM_GlibcIconv)->Arg(0)->Arg(1)->Iterations(kConversions);

constexpr benchmark::IterationCount kAppends = 10000000;

void BM_SstringAppendUnit(benchmark::State& state) {
    for (auto _ : state) {
        sstring text;
        // The string starts empty in each iteration, so the cost of growing it to ten million
        // units is part of the time.
        for (benchmark::IterationCount i = 0; i < kAppends; ++i) text += static_cast<unsigned short>(u'x');
        benchmark::DoNotOptimize(text.getUnicode());
    }
    // Counting units instead of iterations makes the reported rate one of single appends.
    state.SetItemsProcessed(state.iterations() * kAppends);
}
BENCHMARK(BM_SstringAppendUnit)->Unit(benchmark::kMillisecond);

void BM_U16stringAppendUnit(benchmark::State& state) {
    for (auto _ : state) {
        std::u16string text;
        for (benchmark::IterationCount i = 0; i < kAppends; ++i) text += u'x';
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * kAppends);
}
BENCHMARK(BM_U16stringAppendUnit)->Unit(benchmark::kMillisecond);

}  // namespace
