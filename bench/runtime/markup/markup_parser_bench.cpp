// Parse and write 50 MB of generated, real-world-like HTML with mlParser and, in the
// same binary, with libxml2's HTML parser (htmlReadMemory, htmlDocDumpMemory).
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <sys/resource.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "runtime/markup/ml_parser.h"
#include "runtime/streams/textstream.h"

namespace {

// Compares mlParser with libxml2 at parsing and writing back one large generated HTML text, and
// checks separately how much memory mlParser holds for long texts. Document() builds the text once
// and keeps it for the whole run, so both parsers get the same bytes. mlParser runs with and
// without a charset declaration in the text. Besides throughput, the benchmarks report the size
// written and the peak resident memory, or for the long texts the growth of resident memory while
// the tree is alive.
constexpr std::size_t kDocumentBytes = 50u * 1024 * 1024;

// The words with umlauts, accents and Japanese characters take several bytes in UTF-8, so decoding
// is not just an ASCII copy.
const char* const kWords[] = {"proxy", "cache", "server", "request", "configuration", "the",
                              "of", "and", "für", "Größe", "naïve", "résumé", "日本語", "テスト",
                              "administration", "a", "to", "in", "with", "response"};

// Joins the given number of words from kWords. About one gap in nine is a line break with
// indentation, and about one word in forty is followed by a run of entities. The text depends on
// the order of the draws, so an added draw changes everything after it.
std::string Sentence(std::mt19937& random, int words) {
    std::string out;
    for (int i = 0; i < words; ++i) {
        if (i > 0) out += (random() % 9 == 0) ? "\n    " : " ";
        out += kWords[random() % (sizeof kWords / sizeof kWords[0])];
        if (random() % 40 == 0) out += " &amp; &lt;b&gt; &copy; &#8364;";
    }
    return out;
}

// Pages of navigation lists, tables, forms, paragraphs (a few of them long),
// comments, scripts in CDATA, entities and unclosed p and li tags.
const std::string& Document() {
    static const std::string document = [] {
        // The fixed seed gives the same sequence of numbers in every run, which keeps results
        // comparable.
        std::mt19937 random(1234);
        std::string html = "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<html><head>"
                           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                           "<title>Proxy administration</title></head><body>\n";
        // The size is tested between sections, so the text ends somewhat above kDocumentBytes but
        // never inside a section.
        for (int section = 0; html.size() < kDocumentBytes; ++section) {
            html += "<div class=\"section\" id=\"s" + std::to_string(section) + "\">\n";
            html += "<h2>" + Sentence(random, 4) + "</h2>\n<ul class=nav>";
            for (int i = 0; i < 6; ++i)
                html += "<li><a href=\"/admin/page" + std::to_string(random() % 1000) +
                        ".html?x=1&amp;y=2\" title='" + Sentence(random, 2) + "'>" +
                        Sentence(random, 2) + "</a>";
            html += "</ul>\n<table border=0 cellpadding=\"2\">";
            for (int row = 0; row < 4; ++row) {
                html += "<tr>";
                for (int cell = 0; cell < 3; ++cell) html += "<td align=left>" + Sentence(random, 3) + "</td>";
                html += "</tr>\n";
            }
            html += "</table>\n<form method=post action=\"/cgi-bin/config\"><input type=text name=port "
                    "value=\"8080\" size=6><input type=checkbox name=cache checked><br>"
                    "<select name=level><option value=1>low<option value=2 selected>high</select></form>\n";
            // These paragraphs have 10 to 39 words; the one below, in every fourth section, has
            // 400.
            for (int p = 0; p < 5; ++p) html += "<p>" + Sentence(random, 10 + random() % 30) + "\n";
            if (section % 4 == 0) html += "<p class=long>" + Sentence(random, 400) + "</p>\n";
            html += "<!-- section " + std::to_string(section) + " -->\n";
            // The bare < in the script is text, not the start of a tag, which a parser has to tell
            // apart.
            if (section % 10 == 0) html += "<script><![CDATA[ var x = 1; if (x < 2) { x++; } ]]></script>\n";
            html += "</div>\n";
        }
        html += "</body></html>\n";
        return html;
    }();
    return document;
}

// The second number in statm is the resident size in pages: 25600 pages of 4096 bytes give 100. If
// the file cannot be read or parsed, the result is 0.
double ResidentMegabytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Linux gives ru_maxrss in KiB. It is the highest value since the process started and does not
// fall when memory is freed.
double PeakResidentMegabytes() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// With `declared` false the charset declaration is taken out, so the texts follow
// the default LOCALE instead of carrying a LOCALE of their own.
void MlParserParseAndWrite(benchmark::State& state, bool declared) {
    static const std::string undeclared = [] {
        std::string html = Document();
        const std::size_t at = html.find("charset=utf-8");
        // Both strings are 13 characters long, so the two variants have the same size and their
        // throughput can be compared.
        html.replace(at, 13, "encoding-utf8");
        return html;
    }();
    const std::string& html = declared ? Document() : undeclared;
    std::size_t written = 0;
    for (auto _ : state) {
        // The copy is made afresh in every iteration and is part of the measured time.
        unsigned char* bytes = static_cast<unsigned char*>(std::malloc(html.size()));
        std::memcpy(bytes, html.data(), html.size());
        // The parser keeps using this stream, so the stream is declared first and destroyed last.
        textstream stream(bytes, static_cast<unsigned int>(html.size()), 1);
        mlParser parser(&stream);
        // Not fullParse: that lets go of the stream, and the long texts are read
        // again from it when they are written.
        for (unsigned int i = 0; parser.getSection(i) != nullptr; ++i) {
        }
        const sstring out = parser.toString();
        // Overwritten in each iteration, so the counter shows the size of one output and not a
        // sum.
        written = out.getLength();
        benchmark::DoNotOptimize(out.getUnicode());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
    state.counters["written_units"] = static_cast<double>(written);
    state.counters["peak_rss_mb"] = PeakResidentMegabytes();
}

void BM_MlParserParseAndWrite(benchmark::State& state) { MlParserParseAndWrite(state, true); }

void BM_MlParserParseAndWriteDefaultLocale(benchmark::State& state) {
    MlParserParseAndWrite(state, false);
}

void BM_LibxmlHtmlParseAndWrite(benchmark::State& state) {
    const std::string& html = Document();
    int written = 0;
    for (auto _ : state) {
        // The encoding is passed in explicitly. The options silence error and warning reports and
        // forbid network access. The size of about 50 MiB fits easily in the int that the function
        // takes.
        htmlDocPtr document = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                             HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        xmlChar* out = nullptr;
        // The dump allocates the output buffer, so each iteration has both a buffer and a document
        // to free.
        htmlDocDumpMemory(document, &out, &written);
        benchmark::DoNotOptimize(out);
        xmlFree(out);
        xmlFreeDoc(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
    // This counts bytes, while written_units above comes from sstring::getLength, so the two need
    // not agree for the same text.
    state.counters["written_bytes"] = written;
    state.counters["peak_rss_mb"] = PeakResidentMegabytes();
}

// Memory of a long text is not held while parsing: 50 paragraphs of 1 MB each,
// read from a file, leave the resident size where it was.
void BM_MlParserLongTextsFromFile(benchmark::State& state) {
    // A writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/rez-markup-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("mkstemp failed");
        return;
    }
    {
        // The block ends the life of both strings before the baseline is taken. Otherwise some 50
        // MB of input would count as memory already in use and could hide growth in the parser.
        const std::string paragraph = "<p>" + std::string(1024 * 1024, 'x') + "</p>\n";
        std::string html = "<html><body>\n";
        for (int p = 0; p < 50; ++p) html += paragraph;
        html += "</body></html>\n";
        if (write(fd, html.data(), html.size()) != static_cast<ssize_t>(html.size()))
            state.SkipWithError("write failed");
        close(fd);
        // Stores the size of one file for now: 50 paragraphs of 1048584 bytes and 28 bytes around
        // them make 52429228. After the loop it is multiplied by the iterations, which gives
        // 104858456 for two.
        state.SetBytesProcessed(static_cast<int64_t>(html.size()));
    }
    const double before = ResidentMegabytes();
    double during = before;
    std::size_t sections = 0;
    for (auto _ : state) {
        textstream stream{sstring(path)};
        mlParser parser(&stream);
        // Asking for sections by rising index until null comes back takes the parser to the end of
        // the document.
        for (unsigned int i = 0; parser.getSection(i) != nullptr; ++i) {
        }
        mlSection* body = parser.findSection(sstring("body"));
        sections = 0;
        for (unsigned int i = 0; body != nullptr && body->getChild(i) != nullptr; ++i) ++sections;
        // It has to be read inside the loop, because parser and stream are destroyed when the
        // iteration ends.
        during = ResidentMegabytes();  // the whole tree alive
    }
    std::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.bytes_processed());
    state.counters["sections"] = static_cast<double>(sections);
    state.counters["rss_growth_mb"] = during - before;
}

}  // namespace

// Long texts first, so its peak resident size is not the other runs' peak.
BENCHMARK(BM_MlParserLongTextsFromFile)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MlParserParseAndWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MlParserParseAndWriteDefaultLocale)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LibxmlHtmlParseAndWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
