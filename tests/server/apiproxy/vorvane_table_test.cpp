// The library's tables and conventions in process, against a small table of
// call-backs of the test's own (the proxy is outside this system).

#include <gtest/gtest.h>

#include <pthread.h>

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "library/stream/stream.h"
#include "vorvane_api.h"
#include "vorvane_records.h"

extern "C" {
HTStream *HTFilterstream_new(HTStream *target, void *open, void *write, void *close, void *request);
HTStream *HTCGI_new(HTStream *target, void *request);
int HTStream_messageSender(HTStream *stream, int message, void *result);
void HTAPIAsyncReq_done(void *async);
int set_api_callbacks(HTAPIcallback *table);
extern HTAPIcallback *all_api_callbacks;
HTAPIdata *HTAPIdata_new(void *request);
char *exec_extract(const char *name, long name_length, long flags, void *handle);
long exec_set(const char *name, long name_length, const char *value, long value_length, long mode, void *handle);
long exec_replace(const char *name, long name_length, const char *value, long value_length, long mode, void *handle);
}

namespace {

// One request with a pool that the test frees.
struct TestRequest {
    HTAPIRequest record{};
    HTAPIContext context{};
    HTAPIProtocol protocol{};
    HTAPIConnection connection{};
    std::vector<void *> pool;
    std::map<std::string, std::string> request_headers;
    std::vector<std::string> forwarded;  // "op name=value" of the forwarded-header calls
    ~TestRequest() {
        for (void *block : pool) std::free(block);
        std::free(context.user);
    }
};

pthread_key_t key;
TestRequest *of(void *request) { return static_cast<TestRequest *>(static_cast<HTAPIRequest *>(request)->host_data); }

void *alloc(long size, void *request) {
    void *block = std::calloc(1, static_cast<size_t>(size));
    of(request)->pool.push_back(block);
    return block;
}
char *dup(const char *text, void *request) {
    auto *copy = static_cast<char *>(alloc(static_cast<long>(std::strlen(text)) + 1, request));
    return std::strcpy(copy, text);
}
char *cat(const char *a, const char *b, void *request) { return dup((std::string(a) + b).c_str(), request); }
long key_slot() { return static_cast<long>(key); }
long upper(long c) { return std::toupper(static_cast<int>(c)); }
long compare(const char *a, const char *b) { return std::strcmp(a, b); }
HTAPIAtom *atom(const char *text) {
    // Map keys stay where they are: the atom's text is its key.
    static std::map<std::string, HTAPIAtom> atoms;
    auto [at, added] = atoms.try_emplace(text);
    if (added) at->second.name = const_cast<char *>(at->first.c_str());
    return &at->second;
}
void store(const char *name, const void *value, long length, void *request) {
    HTAPIdata *data = of(request)->context.api_data;
    if (data->user_variables == nullptr) data->user_variables = static_cast<HTAPIList *>(alloc(sizeof(HTAPIList), request));
    auto *entry = static_cast<HTAPIUserVar *>(alloc(sizeof(HTAPIUserVar), request));
    void *copy = alloc(length + 1, request);
    std::memcpy(copy, value, static_cast<size_t>(length));
    *entry = {dup(name, request), copy, length};
    auto *node = static_cast<HTAPIList *>(alloc(sizeof(HTAPIList), request));
    node->object = entry;
    HTAPIList *tail = data->user_variables;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = node;
}
const void *find(void *list, const char *name, long *length) {
    for (auto *node = static_cast<HTAPIList *>(list)->next; node != nullptr; node = node->next) {
        auto *entry = static_cast<HTAPIUserVar *>(node->object);
        if (std::strcmp(entry->name, name) == 0) return *length = entry->length, entry->value;
    }
    return nullptr;
}
const char *request_header(const char *name, long, void *request) {
    for (const auto &[key_name, value] : of(request)->request_headers)
        if (strcasecmp(key_name.c_str(), name) == 0) return dup((key_name + ": " + value).c_str(), request);
    return nullptr;
}
const char *after_blanks(const char *text) {
    while (*text == ' ') ++text;
    return text;
}
void forwarded(const char *op, const char *name, const char *value, void *request) {
    of(request)->forwarded.push_back(std::string(op) + " " + name + "=" + (value != nullptr ? value : ""));
}
unsigned long fw_delete(const char *name, void *request) { return forwarded("delete", name, nullptr, request), 2; }
unsigned long fw_replace(const char *name, const char *value, void *request) { return forwarded("replace", name, value, request), 1; }
void fw_either(const char *name, const char *value, void *request) { forwarded("either", name, value, request); }
void fw_add(const char *name, const char *value, void *request) { forwarded("add", name, value, request); }
long rp_delete(const char *name, long, void *request) { return forwarded("rdelete", name, nullptr, request), 0; }
long rp_replace(const char *name, const char *value, long, void *request) { return forwarded("rreplace", name, value, request), 0; }
long trace_level = 0;
long trace_on() { return trace_level; }
void set_trace(long level) { trace_level = level; }
long etag_fails(const char *, void *) { return 0; }

// The client's body as the host's input: bytes one at a time or in blocks.
struct Input {
    std::string data;
    size_t at = 0;
};
long read_byte(void *input) {
    auto *in = static_cast<Input *>(input);
    return in->at < in->data.size() ? static_cast<unsigned char>(in->data[in->at++]) : -1;
}
const char *read_block(void *input, long *wanted) {
    auto *in = static_cast<Input *>(input);
    const size_t count = std::min(static_cast<size_t>(*wanted), in->data.size() - in->at);
    *wanted = static_cast<long>(count);
    if (count == 0) return nullptr;
    const char *block = in->data.data() + in->at;
    in->at += count;
    return block;
}
long ncase(const char *a, const char *b, long n) { return strncasecmp(a, b, static_cast<size_t>(n)); }
std::string traced;
void trace_write(FILE *, const char *format, ...) {
    char line[4096];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    traced += line;
}
long module_on(long) { return 1; }

// A stream that records what reaches it.
struct Sink {
    HTStream stream;
    std::string written;
    std::vector<int> messages;
    int frees = 0;
};
Sink *sink_of(HTStream *stream) { return reinterpret_cast<Sink *>(stream); }
int sink_write(HTStream *stream, const char *data, int length) {
    sink_of(stream)->written.append(data, static_cast<size_t>(length));
    return 0;
}
int sink_free(HTStream *stream) { return ++sink_of(stream)->frees, 0; }
int sink_message(HTStream *stream, int message, void *) { return sink_of(stream)->messages.push_back(message), 0; }
const HTStreamClass kSink = {"Sink", sink_free, sink_free, nullptr, nullptr, sink_write, nullptr, sink_message, nullptr};

class Table : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pthread_key_create(&key, nullptr);
        static HTAPIcallbacks table = {};
        auto put = [&](int slot, auto function) { table[slot] = reinterpret_cast<HTAPIcallback>(function); };
        put(0, key_slot);
        put(12, after_blanks);
        put(14, ncase);
        put(15, trace_write);
        put(45, read_block);
        put(89, module_on);
        put(127, read_byte);
        put(13, compare);
        put(24, atom);
        put(30, store);
        put(32, find);
        put(46, alloc);
        put(48, dup);
        put(50, cat);
        put(55, trace_on);
        put(56, set_trace);
        put(77, etag_fails);
        put(90, upper);
        put(117, request_header);
        put(118, rp_delete);
        put(119, rp_replace);
        put(120, fw_delete);
        put(121, fw_replace);
        put(122, fw_either);
        put(123, fw_add);
        ASSERT_EQ(set_api_callbacks(table), 0);
    }

    void SetUp() override {
        request_.record.host_data = &request_;
        request_.record.context = &request_.context;
        request_.record.connection = &request_.connection;
        request_.context.protocol = &request_.protocol;
        request_.context.api_data = HTAPIdata_new(&request_.record);
        request_.context.step = 7;
        pthread_setspecific(key, &request_.record);
    }
    void TearDown() override { pthread_setspecific(key, nullptr); }

    std::string Get(const std::string &name) {
        char buffer[512];
        unsigned long name_length = name.size(), size = sizeof buffer;
        long rc = -1;
        HTXTRACT(&request_.record, name.data(), &name_length, buffer, &size, &rc);
        return rc == 0 ? std::string(buffer) : "rc=" + std::to_string(rc);
    }
    long Set(const std::string &name, const std::string &value) {
        return exec_set(name.data(), static_cast<long>(name.size()), value.data(), static_cast<long>(value.size()), 2,
                        &request_.record);
    }

    TestRequest request_;
};

TEST(TableData, ErrorMapAndVersion) {
    const std::pair<int, long> rows[] = {{0, 0}, {1, 13}, {5, 17}, {23, 35}, {30, 42}, {31, 0}, {32, 0}, {33, 0}};
    for (const auto &[index, code] : rows) EXPECT_EQ(errmap[index], code) << index;
    EXPECT_EQ(CCAPIVersion[0], 1);
    EXPECT_EQ(CCAPIVersion[1], 0);
    long config[3] = {7, 7, 7};
    EXPECT_EQ(CCGCONF(config), config);
    EXPECT_EQ(config[0], 0);
    EXPECT_EQ(config[1], 1);
    EXPECT_EQ(config[2], 0);
}

TEST_F(Table, ConventionsNullRcNullHandleAndSteps) {
    request_.record.url = const_cast<char *>("/here");
    char buffer[64] = "untouched";
    unsigned long name_length = 3, size = sizeof buffer;
    HTXTRACT(&request_.record, "URL", &name_length, buffer, &size, nullptr);
    EXPECT_STREQ(buffer, "untouched");
    long rc = -1;
    // A null handle is the thread's request.
    HTXTRACT(nullptr, "URL", &name_length, buffer, &size, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(buffer, "/here");
    struct StepCase {
        long step;
        long expected;
    };
    for (const StepCase &c : {StepCase{14, 0}, StepCase{7, 4}}) {
        request_.context.step = c.step;
        unsigned long length = 3;
        HTSUPLBL(&request_.record, "lbl", &length, &rc);
        EXPECT_EQ(rc, c.expected) << c.step;
    }
    request_.context.step = 1;
    unsigned long url_length = 5;
    HTNOAUPXY(&request_.record, "http:", &url_length, nullptr, nullptr, &rc);
    EXPECT_EQ(rc, 4);
    request_.context.step = 5;
    HTPROXY(&request_.record, "http:", &url_length, nullptr, nullptr, &rc);
    EXPECT_EQ(rc, 4);
}

TEST_F(Table, ExtractBufferBoundary) {
    request_.record.url = const_cast<char *>("abcdef");
    char buffer[16];
    unsigned long name_length = 3;
    long rc = 0;
    unsigned long size = 6;  // as long as the value: no room for the NUL
    HTXTRACT(&request_.record, "URL", &name_length, buffer, &size, &rc);
    EXPECT_EQ(rc, 6);
    EXPECT_EQ(size, 7u);
    size = 7;
    HTXTRACT(&request_.record, "URL", &name_length, buffer, &size, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(buffer, "abcdef");
    unsigned long unknown_length = 7;
    size = sizeof buffer;
    HTXTRACT(&request_.record, "NO_SUCH", &unknown_length, buffer, &size, &rc);
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(buffer, "");
}

TEST_F(Table, NamesAreNormalisedAndPrefixRowsMatch) {
    request_.protocol.content_type = atom("text/html");
    request_.record.url = const_cast<char *>("/u");
    request_.record.connection_management = 1;
    request_.request_headers["X-Thing"] = "  value";
    const std::pair<const char *, const char *> rows[] = {
        {"content-type", "text/html"}, {"Content_Type", "text/html"}, {"CONTENT_TYPE", "text/html"},
        {"USE_CONNMGMT_EXTRA", "YES"}, {"HTTP_X-Thing", "value"},     {"http_x-thing", "value"},
        {"HTTP_X_MISSING", "rc=3"},    {"ACCEPT_RANGES", "bytes"},    {"OVERRIDE_HTTP_NOTRANSFORMX", "rc=3"},
        {"PROXY_", "rc=3"},            {"TRACE", "OFF"},              {"CONVERT_REQUEST_BODY", "NO"}};
    for (const auto &[name, value] : rows) EXPECT_EQ(Get(name), value) << name;
    // A user variable beginning with H is found; one under HTTP_ is not.
    EXPECT_EQ(Set("Hvar", "h"), 0);
    EXPECT_EQ(Get("Hvar"), "h");
    EXPECT_EQ(Set("HTTP_X-Resp", "r"), 0);
    EXPECT_EQ(Get("hvar"), "rc=3");
}

TEST_F(Table, ContentLengthAndTraceLevels) {
    request_.protocol.content_length = -1;
    request_.protocol.content_type = atom("a/b");
    EXPECT_EQ(Get("CONTENT_LENGTH"), "-1");
    request_.protocol.content_type = nullptr;
    request_.protocol.content_length = 0;
    request_.protocol.method[0] = 3;
    EXPECT_EQ(Get("CONTENT_LENGTH"), "0");
    const std::pair<long, const char *> levels[] = {{44, "VV"}, {22, "V"}, {0, "OFF"}, {66, "MTV"}};
    for (const auto &[level, text] : levels) {
        trace_level = level;
        EXPECT_EQ(Get("TRACE"), text) << level;
    }
    trace_level = 0;
    EXPECT_EQ(Set("TRACE", "LOUD"), 3);
    EXPECT_EQ(trace_level, 0);
    EXPECT_EQ(Set("TRACE", "VV"), 0);
    EXPECT_EQ(trace_level, 44);
    trace_level = 0;
}

TEST_F(Table, SetAndReplaceDiffer) {
    EXPECT_EQ(Set("CONTENT_TYPE", "text/plain; charset=utf-8"), 0);
    EXPECT_STREQ(request_.record.plugin_content_type->name, "text/plain");
    EXPECT_STREQ(request_.record.plugin_content_type_parameters, "charset=utf-8");
    const char whole[] = "text/plain; charset=utf-8";
    EXPECT_EQ(exec_replace("CONTENT_TYPE", 12, whole, sizeof whole - 1, 2, &request_.record), 0);
    EXPECT_STREQ(request_.record.plugin_content_type->name, whole);
    // NOTMODIFIED_TO_OK at step 6: set allows it, replace refuses.
    request_.context.step = 6;
    EXPECT_EQ(exec_set("NOTMODIFIED_TO_OK", 17, "1", 1, 2, &request_.record), 0);
    EXPECT_EQ(exec_replace("NOTMODIFIED_TO_OK", 17, "1", 1, 2, &request_.record), 4);
    // USE_PROXY outside its steps changes nothing.
    request_.context.step = 10;
    EXPECT_EQ(Set("USE_PROXY", "http://p:1"), 0);
    EXPECT_EQ(request_.record.use_proxy, nullptr);
    // QOSUSER through replace is a user variable as spelled.
    EXPECT_EQ(exec_replace("QosUser", 7, "q", 1, 2, &request_.record), 0);
    char stored[8] = {};
    unsigned long name_length = 7, size = sizeof stored;
    long rc = -1;
    HTBINXTRACT(&request_.record, "QosUser", &name_length, stored, &size, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(stored, "q");
    // Read-only names.
    for (const char *name : {"GATEWAY_INTERFACE", "URL_MD4", "HTTP_AUTHORIZATION", "PROXY_HEADERS"})
        EXPECT_EQ(Set(name, "x"), 5) << name;
    EXPECT_EQ(Set("PATH_TRANSLATED", "/t"), 1);
    EXPECT_EQ(Set("GC_EVALUATION", "1.7"), 0);
    EXPECT_FLOAT_EQ(request_.context.gc_evaluation, 1.0f);
    EXPECT_EQ(Set("GC_EVALUATION", "-3"), 0);
    EXPECT_FLOAT_EQ(request_.context.gc_evaluation, 0.0f);
}

TEST_F(Table, ForwardedHeaderModes) {
    struct ModeCase {
        long mode;
        const char *expected;
    };
    for (const ModeCase &c : {ModeCase{0, "replace X-H=v"}, ModeCase{1, "either X-H=v"}, ModeCase{2, "add X-H=v"},
                              ModeCase{3, "delete X-H="}, ModeCase{9, "either X-H=v"}}) {
        request_.forwarded.clear();
        EXPECT_EQ(exec_set("PROXY_X-H", 9, "v", 1, c.mode, &request_.record), 0);
        ASSERT_EQ(request_.forwarded.size(), 1u) << c.mode;
        EXPECT_EQ(request_.forwarded[0], c.expected) << c.mode;
    }
    request_.forwarded.clear();
    EXPECT_EQ(exec_replace("PROXY_X-H", 9, nullptr, 0, 0, &request_.record), 0);
    EXPECT_EQ(request_.forwarded.at(0), "rdelete X-H=");
    // PROXY_ACCESS is a forwarded header on the setting side.
    request_.forwarded.clear();
    EXPECT_EQ(Set("PROXY_ACCESS", "y"), 0);
    EXPECT_EQ(request_.forwarded.at(0), "add ACCESS=y");
    for (long step : {8L, 9L}) {
        request_.context.step = step;
        EXPECT_EQ(Set("PROXY_X-H", "v"), 5) << step;
    }
}

TEST_F(Table, FailedEntityTagsSetTheConditionalStatus) {
    static HTAPIList listed = {};
    request_.context.if_none_match = &listed;
    request_.protocol.method[0] = 2;
    EXPECT_EQ(Set("HTTP_ETAG", "\"a\""), 9);
    EXPECT_EQ(HTAPI_CONDITIONAL_STATUS(request_.context.api_data), 304);
    request_.protocol.method[0] = 3;
    EXPECT_EQ(Set("HTTP_ETAG", "\"a\""), 9);
    EXPECT_EQ(HTAPI_CONDITIONAL_STATUS(request_.context.api_data), 412);
}

TEST(TableSetup, TheFirstTableIsZerosWithSlotOnePreset) {
    // Runs in a process of its own under CTest, so this is the first call.
    if (all_api_callbacks != nullptr) GTEST_SKIP() << "the table exists already in this process";
    ASSERT_EQ(set_api_callbacks(nullptr), 0);
    ASSERT_NE(all_api_callbacks, nullptr);
    EXPECT_EQ(reinterpret_cast<long (*)()>(all_api_callbacks[1])(), 0);
    for (int slot : {0, 2, 46, 171}) EXPECT_EQ(all_api_callbacks[slot], nullptr) << slot;
    // Calls against a table of zeros do nothing harmful.
    long rc = -1;
    unsigned long length = 1;
    HTLOGE(nullptr, "x", &length, &rc);
}

}  // namespace

namespace {

class Body : public Table {
protected:
    void Feed(const std::string &bytes, bool chunked) {
        input_.data = bytes;
        input_.at = 0;
        request_.protocol.client_input = &input_;
        request_.protocol.transfer_encoding = chunked ? const_cast<char *>("Chunked") : nullptr;
        if (!chunked) request_.record.remaining_body = static_cast<long>(bytes.size());
    }
    std::pair<long, std::string> Read(unsigned long size) {
        std::string buffer(size, '\0');
        unsigned long length = size;
        long rc = -1;
        HTREAD(&request_.record, buffer.data(), &length, &rc);
        return {rc, rc == 6 ? std::to_string(length) : buffer.substr(0, std::min<unsigned long>(length, size))};
    }
    std::string Stored() const {
        return request_.record.stored_body != nullptr
                   ? std::string(request_.record.stored_body, static_cast<size_t>(request_.record.stored_length))
                   : std::string();
    }
    void TearDown() override {
        std::free(request_.record.stored_body);
        Table::TearDown();
    }
    Input input_;
};

TEST_F(Body, ChunkedBodies) {
    struct Case {
        const char *name;
        std::string body;
        unsigned long size;
        long rc;
        std::string data;
        std::string stored;
    };
    const Case cases[] = {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", 100, 8, "hello", "5\r\nhello\r\n0\r\n\r\n"},
        {"extension", "5;name=value\r\nhello\r\n0\r\n\r\n", 100, 8, "hello", "5\r\nhello\r\n0\r\n\r\n"},
        {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 100, 8, "abcde", "5\r\nabcde\r\n0\r\n\r\n"},
        {"empty", "0\r\n\r\n", 100, 8, "", "0\r\n\r\n"},
        {"35-character size", std::string(35, '0') + "\r\n", 100, 9, "", ""},
        {"overflow", "123456789\r\nx\r\n", 100, 9, "", ""},
        {"no hex digit", "zz\r\n", 100, 9, "", ""},
        {"blank size line", "\r\n", 100, 9, "", ""},
        {"ends inside data", "5\r\nhe", 100, 9, "", ""},
        {"ends in the size", "5", 100, 9, "", ""},
    };
    for (const Case &c : cases) {
        SetUp();
        Feed(c.body, true);
        const auto [rc, data] = Read(c.size);
        EXPECT_EQ(rc, c.rc) << c.name;
        if (rc == 8) EXPECT_EQ(data, c.data) << c.name;
        EXPECT_EQ(Stored(), c.stored) << c.name;
        std::free(request_.record.stored_body);
        request_.record.stored_body = nullptr;
        request_.record.stored_length = request_.record.stored_capacity = 0;
    }
}

TEST_F(Body, AChunkThatDoesNotFitIsLeftForTheNextCall) {
    Feed("5\r\nhello\r\n0\r\n\r\n", true);
    EXPECT_EQ(Read(3), (std::pair<long, std::string>{6, "5"}));
    EXPECT_EQ(Read(6), (std::pair<long, std::string>{8, "hello"}));
    // The body is done: the length-delimited path reports the end.
    EXPECT_EQ(request_.protocol.transfer_encoding, nullptr);
    EXPECT_EQ(Read(6).first, 8);
}

TEST_F(Body, LengthDelimitedBodiesAndTheLimit) {
    Feed("0123456789", false);
    EXPECT_EQ(Read(4), (std::pair<long, std::string>{0, "0123"}));
    EXPECT_EQ(Read(4), (std::pair<long, std::string>{0, "4567"}));
    EXPECT_EQ(Read(4), (std::pair<long, std::string>{8, "89"}));
    EXPECT_EQ(Read(4), (std::pair<long, std::string>{8, ""}));
    EXPECT_EQ(Stored(), "0123456789");
    std::free(request_.record.stored_body);
    request_.record.stored_body = nullptr;
    request_.record.stored_length = request_.record.stored_capacity = 0;
    request_.record.body_limit = 5;
    Feed("0123456789", false);
    EXPECT_EQ(Read(100).first, 9);
    EXPECT_EQ(Stored(), "");
    EXPECT_EQ(request_.record.stored_capacity, 0);
}

TEST_F(Table, TracesHideCredentialsAndWarnOfNullHandles) {
    traced.clear();
    trace_level = 1;
    unsigned long name_length = 8, value_length = 6;
    long rc = -1;
    HTSET(nullptr, "PASSWORD", &name_length, "secret", &value_length, &rc);
    trace_level = 0;
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(request_.context.user->password, "secret");
    EXPECT_NE(traced.find("value= xxxx"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("secret"), std::string::npos) << traced;
    EXPECT_NE(traced.find("WARNING: handle is NULL; compatablity problems may occur!"), std::string::npos) << traced;
}

TEST_F(Table, TransmogrifierCallsOutsideTheirState) {
    long rc = -1;
    request_.context.step = 9;
    unsigned long length = 1;
    HTWRITE(&request_.record, "x", &length, &rc);
    EXPECT_EQ(rc, 4);  // no transmogrifier runs
    htopen(&request_.record, &rc);
    EXPECT_EQ(rc, 4);
    htclose(&request_.record, &rc);
    EXPECT_EQ(rc, 4);
    request_.context.step = 7;
    htopen(&request_.record, &rc);
    EXPECT_EQ(rc, 4);
}

TEST_F(Table, StreamsRouteMessagesAndFallBack) {
    Sink target{{&kSink}, {}, {}, 0};
    Sink fallback{{&kSink}, {}, {}, 0};
    // A filter without its close function is no filter at all.
    EXPECT_EQ(HTFilterstream_new(&target.stream, reinterpret_cast<void *>(&module_on), reinterpret_cast<void *>(&module_on),
                                 nullptr, &request_.record),
              &target.stream);
    HTStream *cgi = HTCGI_new(&target.stream, &request_.record);
    ASSERT_NE(cgi, nullptr);
    cgi->isa->write(cgi, "abc", 3);
    EXPECT_EQ(target.written, "abc");
    int result = -1;
    EXPECT_EQ(HTStream_messageSender(cgi, 1, &result), 0);
    EXPECT_EQ(result, 0);
    HTStream_messageSender(cgi, 30, nullptr);
    HTStream_messageSender(cgi, 65, nullptr);
    EXPECT_EQ(target.messages, std::vector<int>{65});
    // Without a target the request's default stream is freed.
    request_.protocol.default_stream = &fallback.stream;
    HTStream *orphan = HTCGI_new(nullptr, &request_.record);
    orphan->isa->free(orphan);
    EXPECT_EQ(fallback.frees, 1);
}

long started = 0;
long start_async(void *, void *) { return ++started, 1; }

TEST_F(Table, AsynchronousWaitsForEveryCompletion) {
    all_api_callbacks[157] = reinterpret_cast<HTAPIcallback>(start_async);
    void *async = nullptr;
    long rc = -1;
    HTCREATASYN(&request_.record, &async, &rc);
    ASSERT_EQ(rc, 0);
    HTWAITASYN(&request_.record, async, &rc);  // nothing started: returns at once
    EXPECT_EQ(rc, 0);
    HTAsyncRequest one{"http://a/", async, 0}, two{"http://b/", async, 0};
    HTSTARTHTTPR(&request_.record, &one, async, &rc);
    HTSTARTHTTPR(&request_.record, &two, async, &rc);
    EXPECT_EQ(started, 2);
    std::thread done([async] {
        HTAPIAsyncReq_done(async);
        HTAPIAsyncReq_done(async);
    });
    HTWAITASYN(&request_.record, async, &rc);
    done.join();
    EXPECT_EQ(rc, 0);
    HTDELASYN(&request_.record, async, &rc);
    EXPECT_EQ(rc, 0);
    HTDELASYN(&request_.record, nullptr, &rc);
    EXPECT_EQ(rc, 1);
    all_api_callbacks[157] = nullptr;
}

}  // namespace

// Every fixed name the variable table knows, read from one request whose
// records all carry distinct values: each row must keep answering from its
// own record, the aliases alike, and the prefix rows by what follows them.
TEST_F(Table, EveryNamedRowAnswersFromItsRecord) {
    HTAPIRequest &r = request_.record;
    r.url = const_cast<char *>("/dir/page.html");
    r.original_url = const_cast<char *>("http://o.example/x");
    r.original_host = const_cast<char *>("o.example");
    r.proxy_path = const_cast<char *>("http://origin.example/dir/page.html/info");
    r.path = const_cast<char *>("/dir/page.html");
    r.translated_path = const_cast<char *>("/srv/dir/page.html");
    r.path_info = const_cast<char *>("/info");
    r.query = const_cast<char *>("q=1");
    r.method_text = const_cast<char *>("GET");
    r.status = 203;
    r.reason = const_cast<char *>("Partial");
    r.user_agent = const_cast<char *>("agent/1");
    r.referer = const_cast<char *>("http://ref.example/");
    r.expires_time = -1;
    std::strcpy(r.last_modified_text, "Tue, 01 Dec 2026 10:00:00 GMT");
    r.last_modified_time = 5;
    r.cache_hit = 1;
    r.cache_task = 2;
    r.cache_update = 0;
    r.log_suppress = 1;
    r.cache_file_name = const_cast<char *>("/cache/f");
    r.qos_group = const_cast<char *>("qg");
    r.use_proxy = const_cast<char *>("http://up.example:1");
    r.private_header_mark = 14;
    r.proxied_content_length = 77;
    r.connection_management = 1;
    r.error_code[0] = 1;
    r.auth_text[0] = const_cast<char *>("second");
    r.auth_text[1] = const_cast<char *>("first");
    std::strcpy(request_.connection.client_address, "127.0.0.9");
    std::strcpy(request_.connection.server_address, "127.0.0.8");
    std::strcpy(request_.connection.client_protocol, "HTTP/1.1");
    request_.connection.client_host_name = const_cast<char *>("client.example");
    request_.connection.client_certificate = const_cast<char *>("CERT");
    request_.connection.client_certificate_dn = const_cast<char *>("CN=c");
    request_.connection.cipher_suite = const_cast<char *>("SUITE");
    request_.context.pics_site_name = const_cast<char *>("SITE");
    request_.context.rca_owner = 3;
    request_.context.accept_ranges = const_cast<char *>("none");
    request_.context.user = static_cast<HTUser *>(std::calloc(1, sizeof(HTUser)));
    request_.context.user->user_name = const_cast<char *>("alice");
    request_.context.user->password = const_cast<char *>("pw");
    request_.context.api_data->init_string = const_cast<char *>("init");
    request_.context.api_data->flags = 0x20;
    request_.protocol.content_type = atom("text/html");
    request_.protocol.content_type_parameters = const_cast<char *>("charset=utf-8");
    request_.protocol.content_encoding = atom("gzip");
    request_.protocol.content_length = 12;
    request_.protocol.host = const_cast<char *>("h.example");
    request_.protocol.user_name = const_cast<char *>("proto-user");
    request_.request_headers["X-Thing"] = "v";
    const std::pair<const char *, const char *> without_server[] = {
        {"ACCEPT_RANGES", "none"},
        {"AUTH_TYPE", "rc=3"},
        {"AUTH_STRING", "first"},
        {"CACHE_HIT", "1"},
        {"CACHE_TASK", "2"},
        {"CACHE_UPDATE", "0"},
        {"CACHE_FILE_NAME", "/cache/f"},
        {"CONFIG_LOG_SUPPRESS", "1"},
        {"CONNECTIONS", "0"},
        {"CLIENT_ADDR", "127.0.0.9"},
        {"CLIENTADDR", "127.0.0.9"},
        {"CLIENT_NAME", "client.example"},
        {"CLIENTNAME", "client.example"},
        {"CLIENT_PORT", "0"},
        {"CLIENTPORT", "0"},
        {"CLIENT_PROTOCOL", "HTTP/1.1"},
        {"CLIENTPROTOCOL", "HTTP/1.1"},
        {"CLIENT_CERT", "CERT"},
        {"CLIENT_CERT_DN", "CN=c"},
        {"CONN_CIPHER_SUITE", "SUITE"},
        {"CLIENT_AUTH", "OFF"},
        {"CLIENTAUTH", "OFF"},
        {"CLIENTMETHOD", "GET"},
        {"CONVERT_REQUEST_BODY", "NO"},
        {"CLIENT_RESPONSE_HEADERS", "rc=3"},
        {"CBR_CHOSENSERVER", "rc=3"},
        {"CONTENT_TYPE", "text/html"},
        {"REQUEST_CONTENT_TYPE", "text/html"},
        {"CONTENT_LENGTH", "12"},
        {"REQUEST_CONTENT_LENGTH", "12"},
        {"CONTENT_TYPE_PARAMETERS", "charset=utf-8"},
        {"CONTENT_CHARSET", "charset=utf-8"},
        {"CONTENT_ENCODING", "gzip"},
        {"CGI_FOO", "rc=3"},
        {"DOCUMENT_URL", "/dir/page.html"},
        {"DOCUMENT_URI", "/dir/page.html"},
        {"DOCUMENT_NAME", "/dir/page.html"},
        {"DOCUMENT_ROOT", "rc=3"},
        {"EXPIRES", "rc=3"},
        {"ERRORINFO", "rc=3"},
        {"FILTER_RULES", "rc=3"},
        {"FILTER_ANYTHING", "rc=3"},
        {"GATEWAY_INTERFACE", "HRXAPI/2.0"},
        {"GC_FILENAME", "rc=3"},
        {"GC_EXPIRES", "rc=3"},
        {"HTTP_X-Thing", "v"},
        {"HTTP_RESPONSE", "203"},
        {"HTTP_STATUS", "203"},
        {"HTTP_REASON", "Partial"},
        {"HTTP_HOST", "h.example"},
        {"HTTP_USER_AGENT", "agent/1"},
        {"HTTP_CONTENT_TYPE", "text/html"},
        {"HTTP_LAST_MODIFIED", "Tue, 01 Dec 2026 10:00:00 GMT"},
        {"INIT_STRING", "init"},
        {"LAST_MODIFIED", "Tue, 01 Dec 2026 10:00:00 GMT"},
        {"LOGFILEDATEEXT", "%b%d%Y"},
        {"MAXACTIVETHREADS", "rc=3"},
        {"NOTMODIFIED_TO_OK", "rc=3"},
        {"ORIGINAL_URL", "http://o.example/x"},
        {"ORIGINAL_HOST", "o.example"},
        {"OVERRIDE_HTTP_NOTRANSFORM", "disabled"},
        {"OVERRIDE_PROXY_NOTRANSFORM", "enabled"},
        {"OVERRIDE_PROXY_NOTRANSFORM_X", "enabled"},
        {"PPATH", "http://origin.example/dir/page.html/info"},
        {"PATH", "/dir/page.html"},
        {"PATH_INFO", "/info"},
        {"PATH_TRANSLATED", "/srv/dir/page.html"},
        {"PEAKCONNECTIONS", "0"},
        {"PASSWORD", "pw"},
        {"PROXY_ACCESS", "rc=3"},
        {"PROXIED_CONTENT_LENGTH", "rc=3"},
        {"PICS_SERVICENAME", ""},
        {"PICS_SITENAME", "SITE"},
        {"PICS_PATHNAME", ""},
        {"PICS_LABEL", "rc=3"},
        {"PROXY_STATUS", "rc=3"},
        {"QUERY_STRING", "q=1"},
        {"QOS_CONTROL", "NO"},
        {"QOSUSER", "alice"},
        {"QOSGROUP", "qg"},
        {"QOB_PRIV_HDRS", "1"},
        {"REQUEST_METHOD", "GET"},
        {"REQUEST_PORT", "0"},
        {"REFERER_URL", "http://ref.example/"},
        {"REMOTE_ADDR", "127.0.0.9"},
        {"REMOTE_HOST", "client.example"},
        {"REMOTE_USER", "alice"},
        {"RULE_FILE_PATH", "rc=3"},
        {"RULEFILEPATH", "rc=3"},
        {"RCA_OWNER", "rc=3"},
        {"REQHDR", "rc=3"},
        {"RESPONSE_CONTENT_TYPE", "rc=3"},
        {"REDIRECT_STATUS", "rc=3"},
        {"SERVER_SOFTWARE", "/"},
        {"SERVERSOFTWARE", "/"},
        {"SERVER_PROTOCOL", "rc=3"},
        {"SERVER_ROOT", "rc=3"},
        {"SERVER_NAME", "h.example"},
        {"SERVERNAME", "h.example"},
        {"SERVER_PORT", "0"},
        {"SERVER_ADDR", "127.0.0.8"},
        {"SSLMODE", "OFF"},
        {"SCRIPT_NAME", "http://origin.example/dir/page.html"},
        {"SSL_SESSIONID", "rc=3"},
        {"SSI_ROOT", "rc=3"},
        {"SSI_GLOBAL_VARS", "rc=3"},
        {"SSI_THING", "rc=3"},
        {"TOTALTRANSACTIONS", "0"},
        {"TOTALKBYTES", "0"},
        {"TRACE", "OFF"},
        {"URL", "/dir/page.html"},
        {"URI", "/dir/page.html"},
        {"URL_MD4", "rc=3"},
        {"URI_PATH", "/dir/page.html"},
        {"USE_PROXY", "http://up.example:1"},
        {"USERNAME", "alice"},
        {"USE_CONNMGMT", "YES"},
        {"_THP_MODRW_PREFIX", "rc=3"},
        {"_THP_MODRW_TAGBUF", "rc=3"},
        {"NOT_A_ROW", "rc=3"},
    };
    for (const auto &[name, value] : without_server) EXPECT_EQ(Get(name), value) << name;

    HTAPIServer server{};
    server.host_name = const_cast<char *>("server.example");
    server.server_root = const_cast<char *>("/srv");
    server.filter_enable = 1;
    server.filter_db_options = const_cast<char *>("db");
    server.filter_additional_url = const_cast<char *>("http://add/");
    server.filter_exception_url = const_cast<char *>("http://except/");
    std::strcpy(server.filter_hours[0], "8");
    std::strcpy(server.filter_hours[1], "12");
    std::strcpy(server.filter_hours[2], "13");
    std::strcpy(server.filter_hours[3], "17");
    server.filter_weekdays = 0x3e;
    request_.context.server = &server;
    request_.protocol.host = nullptr;
    request_.context.step = 15;
    request_.context.gc_file_name = const_cast<char *>("/cache/gc");
    request_.context.gc_expires = 1.5f;
    const std::pair<const char *, const char *> with_server[] = {
        {"FILTER_PLUGIN_ENABLE", "enable"},
        {"FILTER_DB_OPTIONS", "db"},
        {"FILTER_RULES", "0x0"},
        {"FILTER_EFFECTIVE_PERIOD",
         "from 8 o'clock, to 12 o'clock, and from 13 o'clock, to 17 o'clock, on Monday Tuesday Wednesday Thursday Friday "},
        {"FILTER_ADDITIONAL_URL", "http://add/"},
        {"FILTER_EXCEPTION_URL", "http://except/"},
        {"FILTER_ANYTHING", "rc=3"},
        {"SERVER_ROOT", "/srv"},
        {"SERVER_NAME", "server.example"},
        {"GC_FILENAME", "/cache/gc"},
        {"GC_EXPIRES", "1.5000"},
        {"GC_FILESIZE", "0.0000"},
    };
    for (const auto &[name, value] : with_server) EXPECT_EQ(Get(name), value) << name;
    request_.context.server = nullptr;
}
