// HTParse resolving (reference, base) pairs against libcurl's URL API
// resolving the same pairs, in one run.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

#include "library/core/work_thread.h"
#include "library/url/url.h"

namespace {

// Resolves the same list of relative references against base URLs with HTParse and with libcurl,
// and reports pairs per second for both. pairs() builds the list once, and both benchmarks walk it
// in full in every iteration. The HTParse side also ends and restarts the thread's request work
// after this many pairs, so pool memory does not pile up over the run.
constexpr int kPairsPerRequest = 16;

std::vector<std::pair<std::string, std::string>> corpus() {
    std::vector<std::pair<std::string, std::string>> pairs;
    const char *schemes[] = {"http", "https", "ftp", "gopher", "file"};
    const char *hosts[] = {"h", "h:80", "h:8080", "example.com"};
    const char *paths[] = {"/", "/a", "/a/b/", "/a/b/c;p?q", "/a/./b/../c", "/x/y/z/w.html?k=v"};
    const char *references[] = {"g", "./g", "../g", "../../g", "g/", "/g", "//g/x", "?y", "g?y", "#s", "g#s",
                                ";x", "g;x?y#s", ".", "..", "../", "x/./y/../z", "http://other/p"};
    for (const char *scheme : schemes)
        for (const char *host : hosts)
            for (const char *path : paths)
                for (const char *reference : references)
                    pairs.emplace_back(reference, std::string(scheme) + "://" + host + path);
    return pairs;
}

const std::vector<std::pair<std::string, std::string>> &pairs() {
    static const auto all = corpus();
    return all;
}

void BM_HTParse(benchmark::State &state) {
    HTInitAll(0, 0);
    HTThdGlobals *record = HTInitThd(HT_THREAD_WORKER);
    size_t bytes = 0;
    for (auto _ : state) {
        int in_request = 0;
        for (const auto &[reference, base] : pairs()) {
            char *result = HTParse(reference.c_str(), base.c_str(), PARSE_ALL, record);
            // Reading the first character uses the result, and the sum goes to DoNotOptimize after
            // the loop, so the compiler cannot drop the calls.
            bytes += result[0];
            // A request resolves a handful of URLs; its pool is emptied at its end.
            if (++in_request == kPairsPerRequest) {
                in_request = 0;
                // The work is ended before it is started again, and result must not be used after
                // this. As 2160 is 135 times 16, the last pair of an iteration also lands here.
                HTWorkThread_threadEndWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
                HTWorkThread_threadStartWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
            }
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pairs().size()));
    HTEndThd(HT_THREAD_WORKER, record);
}
BENCHMARK(BM_HTParse)->Unit(benchmark::kMicrosecond);

void BM_CurlUrl(benchmark::State &state) {
    CURLU *url = curl_url();
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto &[reference, base] : pairs()) {
            // The order matters: the absolute base replaces what the handle held from the previous
            // pair, and the reference is then resolved against it. The flag lets through schemes
            // that this libcurl does not support.
            curl_url_set(url, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME);
            curl_url_set(url, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
            char *result = nullptr;
            // The returned string belongs to the caller and must go back through curl_free.
            if (curl_url_get(url, CURLUPART_URL, &result, 0) == CURLUE_OK) {
                bytes += result[0];
                curl_free(result);
            }
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pairs().size()));
    curl_url_cleanup(url);
}
BENCHMARK(BM_CurlUrl)->Unit(benchmark::kMicrosecond);

}  // namespace
