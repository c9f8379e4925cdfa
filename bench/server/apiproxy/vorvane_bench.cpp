// Variable look-ups against APR's table, the transmogrifier's pass-through
// cost, and HTREAD over a large chunked upload; in process, with a call-back
// table of the benchmark's own (the proxy is outside this system).

#include <benchmark/benchmark.h>
#include <strings.h>
#include <sys/resource.h>

#include <apr_general.h>
#include <apr_pools.h>
#include <apr_tables.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/stream/stream.h"
#include "vorvane_api.h"
#include "vorvane_records.h"

extern "C" {
// The library reaches its host only through the table given to set_api_callbacks, so that call
// must come before the other two. HTAPIdata_new makes the library's own data for one request, and
// HTTransmogrify_new puts a module in front of a target stream. The benchmarks below set up a
// request with fill, then call the library's entry points, which come back into the small
// call-backs here.
int set_api_callbacks(HTAPIcallback *table);
HTAPIdata *HTAPIdata_new(void *request);
HTStream *HTTransmogrify_new(HTStream *target, HTAPITransmogrifierModule *module, void *request);
}

namespace {

// A bump pool: what the library allocates per call is counted, then dropped.
struct Pool {
    std::vector<char> arena = std::vector<char>(1 << 20);
    size_t used = 0, total = 0;
    void *take(size_t size) {
        // Sizes are rounded up to a multiple of 16: 1 becomes 16 and 17 becomes 32. The counters
        // report these rounded sizes.
        size = (size + 15) & ~size_t{15};
        // When a block does not fit, the pool starts again at the front and overwrites old blocks.
        // A pointer from it is therefore good only until about 1 MiB more has been taken, and a
        // single block must not exceed the arena.
        if (used + size > arena.size()) used = 0;
        total += size;
        void *block = arena.data() + used;
        used += size;
        // Blocks are reused, so they are cleared each time; new_list relies on this for its null
        // links.
        std::memset(block, 0, size);
        return block;
    }
};

// One simulated request. After fill the record points back to this object and to its own members,
// so it must stay at the same address.
struct BenchRequest {
    HTAPIRequest record{};
    HTAPIContext context{};
    HTAPIProtocol protocol{};
    Pool pool;
    std::vector<std::pair<std::string, std::string>> headers;
    const std::string *input = nullptr;
    size_t input_at = 0;
};
// Call-backs that are given the library's request record get back to the benchmark's object
// through host_data, which fill must have set.
BenchRequest *of(void *request) { return static_cast<BenchRequest *>(static_cast<HTAPIRequest *>(request)->host_data); }

void *alloc(long size, void *request) { return of(request)->pool.take(static_cast<size_t>(size)); }
char *dup(const char *text, void *request) {
    const size_t length = std::strlen(text);
    return static_cast<char *>(std::memcpy(alloc(static_cast<long>(length) + 1, request), text, length + 1));
}
long upper(long c) { return std::toupper(static_cast<int>(c)); }
const char *after_blanks(const char *text) {
    while (*text == ' ') ++text;
    return text;
}
// The header line is made in the pool, as a proxy keeping parsed headers would.
const char *header_line(const char *name, long, void *request) {
    // A linear search without regard to case. User-Agent is the last of 20 headers, so looking it
    // up passes the other 19 first.
    for (const auto &[key, value] : of(request)->headers)
        if (strcasecmp(key.c_str(), name) == 0) {
            // The whole line is returned, name included, as in "User-Agent: bench/1.0 (x86-64)".
            const std::string line = key + ": " + value;
            return dup(line.c_str(), request);
        }
    return nullptr;
}
long read_byte(void *input) {
    auto *request = static_cast<BenchRequest *>(input);
    // The cast to unsigned char keeps a byte of 0xFF at 255, distinct from the -1 that marks the
    // end of input.
    return request->input_at < request->input->size() ? static_cast<unsigned char>((*request->input)[request->input_at++]) : -1;
}
const char *read_block(void *input, long *wanted) {
    auto *request = static_cast<BenchRequest *>(input);
    // wanted carries the request in and the count out. With 100 bytes left and 4096 wanted, the
    // caller gets 100; the next call gets 0 and a null pointer.
    const size_t count = std::min(static_cast<size_t>(*wanted), request->input->size() - request->input_at);
    *wanted = static_cast<long>(count);
    // The block points straight into the input string, so nothing is copied on this side and the
    // string must outlive its use.
    const char *block = request->input->data() + request->input_at;
    request->input_at += count;
    return count != 0 ? block : nullptr;
}
long ncase(const char *a, const char *b, long n) { return strncasecmp(a, b, static_cast<size_t>(n)); }
HTAPIList *new_list(void *request) { return static_cast<HTAPIList *>(alloc(sizeof(HTAPIList), request)); }
void add_line(void *list, const char *line, void *request) {
    auto *node = new_list(request);
    node->object = const_cast<char *>(line);
    // Lines go in directly behind the list's head node, so they end up in reverse order: adding A
    // and then B gives head, B, A. The node keeps the pointer to the text, not a copy.
    node->next = static_cast<HTAPIList *>(list)->next;
    static_cast<HTAPIList *>(list)->next = node;
}
char *warning(const char *, const char *, long, const char *, long, const char *, void *request) {
    return dup("Warning: 214 bench \"Transmogrified\"", request);
}
long yes() { return 1; }
void *header_record(void *request) { return alloc(64, request); }
const char *host_name() { return "bench"; }

void install() {
    static bool done = false;
    if (done) return;
    // Static, so the table stays valid after this function returns. Slots not filled below stay
    // null, and a library path that needs another one must get its entry here first.
    static HTAPIcallbacks table = {};
    // The cast drops the function's type, so the compiler cannot check a signature against its
    // slot. Each function must match what the library calls there.
    auto put = [&](int slot, auto function) { table[slot] = reinterpret_cast<HTAPIcallback>(function); };
    put(12, after_blanks);
    put(14, ncase);
    put(45, read_block);
    put(46, alloc);
    put(48, dup);
    put(84, new_list);
    put(85, add_line);
    put(90, upper);
    put(98, header_record);
    put(112, host_name);
    put(113, warning);
    put(114, yes);
    put(117, header_line);
    put(127, read_byte);
    set_api_callbacks(table);
    done = true;
}

void fill(BenchRequest &request) {
    install();
    request.record.host_data = &request;
    request.record.context = &request.context;
    request.context.protocol = &request.protocol;
    // The call-back table and host_data must be in place by now, because an allocation made during
    // this call goes through alloc, which finds the pool through host_data.
    request.context.api_data = HTAPIdata_new(&request.record);
    request.context.step = 7;
    request.record.query = const_cast<char *>("a=1&b=2&c=3");
    request.record.user_agent = const_cast<char *>("bench/1.0 (x86-64)");
    // With User-Agent added last this makes 20 headers, the same number in the same order as in
    // the APR table.
    for (int i = 0; i < 19; ++i) request.headers.emplace_back("X-Header-" + std::to_string(i), "value " + std::to_string(i));
    request.headers.emplace_back("User-Agent", "bench/1.0 (x86-64)");
}

void BM_HTXTRACT_UserAgent(benchmark::State &state) {
    BenchRequest request;
    fill(request);
    char buffer[128];
    // Forgets what the set-up allocated, so the counter shows look-ups only.
    request.pool.total = 0;
    for (auto _ : state) {
        // Both lengths are passed by address and so are set afresh for each call. 15 is the length
        // of HTTP_USER_AGENT.
        unsigned long name_length = 15, size = sizeof buffer;
        long rc = 0;
        HTXTRACT(&request.record, "HTTP_USER_AGENT", &name_length, buffer, &size, &rc);
        benchmark::DoNotOptimize(rc);
    }
    state.counters["pool_bytes_per_call"] = static_cast<double>(request.pool.total) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HTXTRACT_UserAgent)->Iterations(1000000);

void BM_htgetvar_QueryString(benchmark::State &state) {
    BenchRequest request;
    fill(request);
    request.pool.total = 0;
    long flags = 0;
    for (auto _ : state) benchmark::DoNotOptimize(htgetvar(&request.record, "QUERY_STRING", &flags));
    state.counters["pool_bytes_per_call"] = static_cast<double>(request.pool.total) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_htgetvar_QueryString)->Iterations(1000000);

void BM_apr_table_get_UserAgent(benchmark::State &state) {
    apr_initialize();
    apr_pool_t *pool = nullptr;
    apr_pool_create(&pool, nullptr);
    // Sized for its 20 entries, so filling it does not make the table grow.
    apr_table_t *table = apr_table_make(pool, 20);
    for (int i = 0; i < 19; ++i)
        apr_table_set(table, ("X-Header-" + std::to_string(i)).c_str(), ("value " + std::to_string(i)).c_str());
    apr_table_set(table, "User-Agent", "bench/1.0 (x86-64)");
    for (auto _ : state) benchmark::DoNotOptimize(apr_table_get(table, "User-Agent"));
    // An APR table look-up returns a pointer to the stored value and takes nothing from the pool.
    state.counters["pool_bytes_per_call"] = 0;
    apr_pool_destroy(pool);
}
BENCHMARK(BM_apr_table_get_UserAgent)->Iterations(1000000);

// 100 MB in 16 KB writes, straight into a sink or through a pass-through
// transmogrifier.
// The sink copies what it gets, as a socket writer fills its buffer.
struct Sink {
    // Must stay the first member: sink_write is handed a pointer to the stream and casts it to the
    // whole Sink.
    HTStream stream;
    size_t bytes = 0;
    char buffer[16384];
};
int sink_write(HTStream *stream, const char *data, int length) {
    auto *sink = reinterpret_cast<Sink *>(stream);
    // At most one buffer is copied, although the full length is counted. Writes in these
    // benchmarks are 16384 bytes and fit exactly.
    std::memcpy(sink->buffer, data, std::min<size_t>(static_cast<size_t>(length), sizeof sink->buffer));
    // Makes the compiler assume the buffer is read, so the copy cannot be optimised away.
    benchmark::ClobberMemory();
    sink->bytes += static_cast<size_t>(length);
    return 0;
}
int sink_other(HTStream *) { return 0; }
int sink_headers(HTStream *, HTResponseStatus *) { return 1; }
const HTStreamClass kSink = {"Sink", sink_other, sink_other, nullptr, nullptr, sink_write, nullptr, nullptr, sink_headers};

void *pass_open(void *request, long *rc) {
    long ignored = 0;
    // The result of htopen goes into a throw-away variable; the module reports 200 in any case.
    htopen(request, &ignored);
    *rc = 200;
    return nullptr;
}
// Hands the block on unaltered, so the difference from the direct run is the cost of the extra
// layer.
void pass_write(void *request, const char *data, unsigned long *length, void *, long *rc) { HTWRITE(request, data, length, rc); }
void pass_close(void *request, void *, long *rc) { htclose(request, rc); }

constexpr size_t kBlock = 16384;
// 104,857,600 bytes, an exact 6400 writes of kBlock.
constexpr size_t kHundredMegabytes = 100u << 20;

void BM_Body100MB_Direct(benchmark::State &state) {
    std::vector<char> block(kBlock, 'x');
    for (auto _ : state) {
        Sink sink{{&kSink}};
        // The call goes through the stream's class table, as it does in the run with the
        // transmogrifier, so both pay for the indirect call.
        for (size_t sent = 0; sent < kHundredMegabytes; sent += kBlock) sink.stream.isa->write(&sink.stream, block.data(), kBlock);
        benchmark::DoNotOptimize(sink.bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHundredMegabytes));
}
BENCHMARK(BM_Body100MB_Direct)->Unit(benchmark::kMillisecond);

void BM_Body100MB_Transmogrifier(benchmark::State &state) {
    std::vector<char> block(kBlock, 'x');
    HTAPITransmogrifierModule module{const_cast<char *>("pass"), nullptr, nullptr, nullptr, nullptr, pass_open, pass_write,
                                     pass_close, pass_close};
    for (auto _ : state) {
        // The request is created before the stream that uses it and outlives it. Its set-up lies
        // inside the timed loop, but only once per 100 MB.
        BenchRequest request;
        fill(request);
        request.record.response_headers = &request;
        Sink sink{{&kSink}};
        HTStream *stream = HTTransmogrify_new(&sink.stream, &module, &request.record);
        // Headers go first, then the body, then free, which is the order of one response.
        stream->isa->putHeaders(stream, nullptr);
        for (size_t sent = 0; sent < kHundredMegabytes; sent += kBlock) stream->isa->write(stream, block.data(), kBlock);
        stream->isa->free(stream);
        benchmark::DoNotOptimize(sink.bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHundredMegabytes));
}
BENCHMARK(BM_Body100MB_Transmogrifier)->Unit(benchmark::kMillisecond);

// A chunked upload of 64 KB chunks read with HTREAD into a 1 MB buffer; the
// library keeps the whole body for the forwarded request.
void BM_HTREAD_ChunkedUpload(benchmark::State &state) {
    const size_t total = static_cast<size_t>(state.range(0)) << 20;
    const size_t chunk = 65536;
    std::string framed;
    char size_line[16];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk);
    std::string piece = std::string(size_line) + std::string(chunk, 'u') + "\r\n";
    // Each piece is 65545 bytes, and the spare 8 hold the 5-byte final chunk. For 256 MiB there
    // are 4096 pieces, built before timing starts.
    framed.reserve(total / chunk * piece.size() + 8);
    for (size_t sent = 0; sent < total; sent += chunk) framed += piece;
    framed += "0\r\n\r\n";
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        BenchRequest request;
        fill(request);
        request.input = &framed;
        // read_byte and read_block cast their argument straight to BenchRequest, unlike the
        // call-backs that take the request record. That is why the object itself is passed here.
        request.protocol.client_input = &request;
        request.protocol.transfer_encoding = const_cast<char *>("chunked");
        long rc = 0;
        size_t read = 0;
        while (rc == 0) {
            // length is the buffer's capacity going in and the number of bytes read coming out, so
            // it must be reset before each call.
            unsigned long length = buffer.size();
            HTREAD(&request.record, buffer.data(), &length, &rc);
            read += length;
        }
        benchmark::DoNotOptimize(read);
        // The stored body does not come from the bump pool, so dropping the request would not
        // release it.
        std::free(request.record.stored_body);
    }
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kB and is the peak of the whole process. It therefore includes the
    // framed input, and it never goes down from one benchmark to the next.
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_HTREAD_ChunkedUpload)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
