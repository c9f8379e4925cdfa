// approuter_offload in process: 50 applications with 3 context roots each and
// 4 NonQuendilableURIs, URLs of 20, 64 and 127 characters. The proxy's calls
// are answered from a per-thread request (what the proxy would hand over).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "approuter.h"

namespace {

struct BenchRequest {
    std::string url;
    std::string translated;
    std::string rule_file;
};
// One pointer per thread, so parallel benchmark threads each answer from their own request. It
// must be set before a router call that asks for the URL.
thread_local BenchRequest *current = nullptr;
std::string rule_file;

}  // namespace

extern "C" {
char *htgetvar(void *, const char *name, long *) {
    // Returns the request's own buffer, not a copy, so the request must live as long as the router
    // uses the pointer.
    if (strcmp(name, "ORIGINAL_URL") == 0) return current->url.data();
    if (strcmp(name, "PATH_TRANSLATED") == 0) return current->translated.data();
    if (strcmp(name, "PROXY_ACCESS") == 0) return const_cast<char *>("YES");
    if (strcmp(name, "RULE_FILE_PATH") == 0) return rule_file.data();
    return nullptr;
}
long htsetvar(void *, const char *name, const char *value, long *) {
    // Checks the probe only; timed requests leave the member empty and skip the string comparison
    // of the value.
    if (strcmp(name, "APPROUTER_OFFLOAD") == 0 && current->rule_file == "probe" && strcmp(value, "1") != 0)
        std::fprintf(stderr, "approuter_bench: the probe URL was not offloaded\n");
    benchmark::DoNotOptimize(value);
    return 0;
}
void HTLOGT(void *, const char *, unsigned long *, long *rc) { *rc = 0; }
void HTLOGE(void *, const char *text, unsigned long *, long *rc) {
    // Other messages are dropped, so only failures show up among the results.
    if (strstr(text, "failed") != nullptr) std::fprintf(stderr, "approuter_bench: %s\n", text);
    *rc = 0;
}
void HTNOAUPXY(void *, const char *, unsigned long *, const char *, unsigned long *, long *rc) { *rc = 0; }
}

namespace {

void Initialise() {
    static bool done = false;
    if (done) return;
    done = true;
    char path[] = "/tmp/approuter_bench_XXXXXX";
    int fd = mkstemp(path);
    std::string text = "<ModuleBegin> ApplicationProxy\nAppRouterAdminPort 47123\nAppRouterLocalQOBPort 9080\n";
    for (int i = 0; i < 50; ++i) {
        std::string name = "application" + std::to_string(i);
        text += "<Application> {\nEarName " + name + "\n";
        // Three roots for each of 50 applications make 150, from /app/application0/part0 to
        // /app/application49/part2.
        for (int r = 0; r < 3; ++r) text += "Context-root /app/" + name + "/part" + std::to_string(r) + "\n";
        if (i == 0)
            for (int n = 0; n < 4; ++n) text += "NonQuendilableURI /app/static/s" + std::to_string(n) + "\n";
        text += "}\n";
    }
    text += "<ModuleEnd>\n";
    FILE *file = fdopen(fd, "w");
    fputs(text.c_str(), file);
    fclose(file);
    // Must be set before approuter_init, because htgetvar answers RULE_FILE_PATH from this global.
    rule_file = path;
    BenchRequest init{"", "", path};
    current = &init;
    long major = 0, minor = 0, rc = 0;
    approuter_init(nullptr, &major, &minor, &rc);
    // The temporary file is needed only for the initialisation and is gone before timing starts.
    remove(path);
    // The URLs must take the whole search: offloaded, and not by a shortcut.
    BenchRequest probe{"/app/application49/part2/x", "http://127.0.0.1:8080/x", "probe"};
    current = &probe;
    approuter_offload(nullptr, &rc);
    current = nullptr;
}

void BM_Offload(benchmark::State &state) {
    Initialise();
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    // The last root of the last application. The prefix has 25 characters: for 64 it gets 39 times
    // x appended, while for 20 the resize below cuts it to /app/application49/p.
    std::string url = "/app/application49/part2/";
    url += std::string(length > url.size() ? length - url.size() : 0, 'x');
    url.resize(length);
    BenchRequest request{url, "http://127.0.0.1:8080" + url, ""};
    // Points at a local object, so it is cleared again before the function returns.
    current = &request;
    for (auto _ : state) {
        long rc = 0;
        approuter_offload(nullptr, &rc);
        benchmark::DoNotOptimize(rc);
    }
    current = nullptr;
}
BENCHMARK(BM_Offload)->Arg(20)->Arg(64)->Arg(127)->Threads(1)->Threads(2)->Threads(4)->Threads(8);

}  // namespace
