// Messages: getString calls on a 10,000-message catalogue in scripts run by rez,
// against the same lookups through a plain script object with a getString method
// (the floor, timed in the same script); and reading a 1 MB catalogue, against
// libxml2's HTML parser on the same text.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "admin/components/messages/message_catalogue.h"
#include "process/whole_file.h"
#include "rez_package/package_run.h"
#include "runtime/streams/textstream.h"

namespace {

// Each message is an element named after its id: index 7 gives <AUTO7>text 7 xxx</AUTO7> with
// text_length x's. With 80 of them, message 1234 takes 112 bytes, newline included, so 10,000
// messages come to about 1.1 MB.
std::string Catalogue(int messages, int text_length) {
    std::string text = "<html><body><messages>\n";
    const std::string filler(static_cast<std::size_t>(text_length), 'x');
    for (int index = 0; index < messages; ++index) {
        const std::string id = "AUTO" + std::to_string(index);
        text += "<" + id + ">text " + std::to_string(index) + " " + filler + "</" + id + ">\n";
    }
    return text + "</messages></body></html>\n";
}

// The ids are built before the clock starts, and the plain table is filled from the catalogue, so
// both loops return the same strings. Each loop makes a million calls, 100 for each id. Adding up
// the lengths and printing the total keeps the results in use.
const char* const kLookupScript = R"JS(
var Console = include('Console');
var Messages = include('Messages');
var catalogue = new Messages();
if (!catalogue.loadFile(CurrentWorkspace.getCmdLineArg(0))) Console.print('load failed\n');
var ids = [];
for (var i = 0; i < 10000; i++) ids.push('AUTO' + i);
var table = {};
for (var i = 0; i < 10000; i++) table[ids[i]] = catalogue.getString(ids[i]);
var plain = { getString: function (id, fallback) { var t = table[id]; return t !== undefined ? t : (fallback || ''); } };
var calls = 1000000, total = 0;
var t0 = Date.now();
for (var k = 0; k < calls; k++) total += catalogue.getString(ids[k % 10000]).length;
var t1 = Date.now();
for (var k = 0; k < calls; k++) total += plain.getString(ids[k % 10000]).length;
var t2 = Date.now();
Console.print(t1 - t0, ' ', t2 - t1, ' ', total, '\n');
)JS";

void BM_GetStringAgainstPlainObject(benchmark::State& state) {
    // The package and the catalogue are written once; every iteration then starts a new rez on
    // them, so loading happens again each time but outside the script's two timed stretches.
    rez_test::PackageRun run({REZ_BINARY, RADIZ_WRITER}, {BASICS_PLUGIN, MESSAGES_PLUGIN});
    const std::string catalogue = run.File("catalogue.xml");
    rez_test::WriteWholeFile(catalogue, Catalogue(10000, 20));
    const std::string package = run.WritePackage(kLookupScript);
    double messages_ms = 0;
    double plain_ms = 0;
    for (auto _ : state) {
        rez_test::ChildOptions options;
        options.timeout_ms = 600000;
        const rez_test::ChildResult outcome = run.RunRez({package, catalogue}, "", options);
        std::istringstream fields(outcome.out);
        double first = 0;
        double second = 0;
        // Both times must parse and rez must exit with 0; the third field, the total, is not read.
        if (!(fields >> first >> second) || outcome.exit_status != 0) {
            state.SkipWithError(("rez failed: " + outcome.err + outcome.out).c_str());
            break;
        }
        messages_ms += first;
        plain_ms += second;
        // Only the Messages loop becomes the benchmark's time; the plain loop appears in the
        // counters.
        state.SetIterationTime(first / 1000.0);
    }
    const double runs = static_cast<double>(state.iterations());
    // milliseconds for 10^6 calls are nanoseconds per call
    state.counters["getString_ns"] = messages_ms / runs;
    state.counters["plain_ns"] = plain_ms / runs;
    // The script's clock has millisecond steps, so a plain time of 0 is possible and must not
    // become a divisor.
    state.counters["ratio"] = plain_ms > 0 ? messages_ms / plain_ms : 0;
}
BENCHMARK(BM_GetStringAgainstPlainObject)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// About 1 MB: 10,000 messages of some 100 bytes each.
const std::string& MegabyteCatalogue() {
    // Built once, so both parsers read the same text. Each benchmark fetches it before its loop,
    // which keeps the building out of the timing.
    static const std::string text = Catalogue(10000, 80);
    return text;
}

void BM_LoadCatalogue1MB(benchmark::State& state) {
    const std::string& text = MegabyteCatalogue();
    for (auto _ : state) {
        // Each iteration hands the stream a malloc'd copy of its own instead of the shared text,
        // and this function does not free it afterwards. The copying is part of the measured time.
        auto* bytes = static_cast<unsigned char*>(std::malloc(text.size()));
        std::memcpy(bytes, text.data(), text.size());
        textstream stream(bytes, static_cast<unsigned int>(text.size()), 1);
        MessageTable table;
        const bool loaded = MessageCatalogue_Read(stream, table);
        // 10,000 entries means that no message was lost and no two were merged under one id.
        if (!loaded || table.size() != 10000) state.SkipWithError("catalogue not read");
        benchmark::DoNotOptimize(table);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadCatalogue1MB)->Unit(benchmark::kMillisecond);

void BM_Libxml2Parse1MB(benchmark::State& state) {
    const std::string& text = MegabyteCatalogue();
    for (auto _ : state) {
        // The flags keep libxml2 from printing errors about the unknown message tags and from
        // using the network. The text is parsed straight from memory, without the copy made above.
        htmlDocPtr document = htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                             HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        if (document == nullptr) state.SkipWithError("libxml2 failed");
        // Freeing the tree belongs to the measured work, just as the MessageTable above is
        // destroyed within its iteration.
        xmlFreeDoc(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Libxml2Parse1MB)->Unit(benchmark::kMillisecond);

}  // namespace
