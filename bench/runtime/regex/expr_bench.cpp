// Expr against glibc's regcomp/regexec (basic syntax) on URL subjects, and on
// a pattern that makes greedy backtracking work hard.

#include <benchmark/benchmark.h>
#include <regex.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/regex/expr.h"

namespace {

// Times yes-or-no matching with Expr and with glibc on the same patterns and subjects. Urls()
// generates the subjects once, and UrlTexts() holds the same list converted for Expr. Patterns are
// compiled and subjects fetched before the timed loops, so matching alone is measured. Both URL
// benchmarks report their hits, which shows whether the two engines agree. A second pair of
// benchmarks runs one costly pattern on a short subject.
constexpr std::size_t kSubjects = 1'000'000;

// In basic syntax ? and + are ordinary characters, so "one or more digits" is spelled [0-9][0-9]*
// and "^/search?q=" matches a literal question mark. Groups are written with backslashes, and \1
// repeats the first one, as in "abab".
const char* const kPatterns[20] = {
    "\\.html$", "^/cgi-bin/", "\\.gif$", "^/images/.*\\.jpg$", "/admin/", "^/$", "\\.pl$",
    "[?]", "^/docs/[a-z]*/index", "session=[0-9][0-9]*", "\\.css$", "^/api/v[0-9]/", "logout",
    "^/static/", "\\.js$", "/\\.\\./", "^/users/[^/]*/profile$", "%[0-9A-F][0-9A-F]", "\\(ab\\)\\1",
    "^/search?q=.*&page=",
};

// Widens each char to one unit, which is right for ASCII alone. The constructor gets a bare
// pointer, so the terminating 0 has to be appended.
sstring Text(const std::string& ascii) {
    std::vector<unsigned short> units(ascii.begin(), ascii.end());
    units.push_back(0);
    return sstring(units.data());
}

// Deterministic URL paths in a mix resembling a proxy's request log.
const std::vector<std::string>& Urls() {
    static const std::vector<std::string> urls = [] {
        const char* const prefixes[] = {"/", "/images/", "/cgi-bin/", "/docs/manual/", "/api/v2/", "/static/",
                                        "/users/", "/search?q=", "/admin/", "/a/b/../"};
        const char* const suffixes[] = {"index.html", "logo.gif", "photo.jpg", "run.pl", "style.css",
                                        "app.js", "profile", "x&page=2", "logout", "f%2Fa"};
        std::vector<std::string> result;
        result.reserve(kSubjects);
        unsigned state = 12345;
        for (std::size_t i = 0; i < kSubjects; ++i) {
            // The unsigned product wraps modulo 2^32, so the sequence is the same everywhere. The
            // first state is 3554416254: the shifts pick prefix 8, number 1015 and suffix 6, which
            // makes "/admin/item1015/profile".
            state = state * 1103515245u + 12345u;
            std::string url = prefixes[(state >> 8) % 10];
            url += "item" + std::to_string((state >> 4) % 10000) + "/";
            url += suffixes[(state >> 16) % 10];
            result.push_back(std::move(url));
        }
        return result;
    }();
    return urls;
}

const std::vector<sstring>& UrlTexts() {
    static const std::vector<sstring> texts = [] {
        std::vector<sstring> result;
        result.reserve(kSubjects);
        for (const std::string& url : Urls()) result.push_back(Text(url));
        return result;
    }();
    return texts;
}

void BM_ExprUrls(benchmark::State& state) {
    std::vector<Expr> expressions;
    for (const char* pattern : kPatterns) expressions.emplace_back(Text(pattern));
    const auto& subjects = UrlTexts();
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const sstring& subject : subjects) {
            for (const Expr& expression : expressions) hits += expression == subject ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
        state.counters["hits"] = static_cast<double>(hits);
    }
    // One iteration makes 1,000,000 times 20 matches, so an item is one pattern tried on one
    // subject.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * subjects.size() * expressions.size()));
}
BENCHMARK(BM_ExprUrls)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RegexecUrls(benchmark::State& state) {
    std::vector<regex_t> compiled(std::size(kPatterns));
    // REG_NOSUB asks for match or no match without positions, the same answer that Expr's ==
    // gives.
    for (std::size_t i = 0; i < compiled.size(); ++i) regcomp(&compiled[i], kPatterns[i], REG_NOSUB);
    const auto& subjects = Urls();
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const std::string& subject : subjects) {
            for (const regex_t& expression : compiled) {
                hits += regexec(&expression, subject.c_str(), 0, nullptr, 0) == 0 ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(hits);
        state.counters["hits"] = static_cast<double>(hits);
    }
    for (regex_t& expression : compiled) regfree(&expression);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * subjects.size() * compiled.size()));
}
BENCHMARK(BM_RegexecUrls)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ExprPathological(benchmark::State& state) {
    // The subject has no b, so the match must fail. From the first position alone, four stars can
    // share up to 30 letters in 46,376 ways, which a plain backtracking matcher would try one by
    // one.
    const Expr expression(Text("a*a*a*a*b"));
    const sstring subject = Text(std::string(30, 'a'));
    for (auto _ : state) benchmark::DoNotOptimize(expression == subject);
}
BENCHMARK(BM_ExprPathological)->Unit(benchmark::kMicrosecond);

void BM_RegexecPathological(benchmark::State& state) {
    regex_t expression;
    regcomp(&expression, "a*a*a*a*b", REG_NOSUB);
    const std::string subject(30, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(regexec(&expression, subject.c_str(), 0, nullptr, 0));
    regfree(&expression);
}
BENCHMARK(BM_RegexecPathological)->Unit(benchmark::kMicrosecond);

}  // namespace
