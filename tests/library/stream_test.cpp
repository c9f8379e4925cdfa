// Format matching and stream stacks, variant ranking, the response header
// stack (pass-through, parsing at every split, HTTP/0.9, 304, merging,
// accessors) and the Set-Cookie rewrites.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/atoms/atom.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/dns/inet.h"
#include "library/lists/list.h"
#include "library/stream/presentation.h"
#include "library/stream/response_status.h"
#include "library/stream/set_cookie.h"
#include "library_support.h"
#include "recording_sink.h"

namespace {

using weblib_test::RecordingSink;
using weblib_test::ThreadRecord;

// Exercises the route of a response from its format to the bytes that reach a recording sink. The
// first tests use conversion lists directly: they match patterns, search for a chain of converters
// and rank variants. The later ones feed raw bytes to the stream stack writer, which collects
// header lines in the thread record and hands the sink one header block, then the body. Edits to
// headers must therefore happen after the header lines are written and before the blank line that
// ends them. A request reset clears the collected state between runs.
TEST(MimeMatch, Patterns) {
    weblib_test::StartLibrary();
    const struct {
        const char *pattern;
        const char *type;
        int want;
    } cases[] = {
        {"*", "image/gif", 1},          {"html", "text/html", 1},      {"HTML", "text/html", 1},
        {"text/*", "image/gif", 0},     {"text/*", "TEXT/plain", 1},   {"*/html", "text/HTML", 1},
        {"*/*", "anything/x", 1},       {"text/*", "textual/x", 0},    {"image/gif", "image/gif", 1},
        {"image/png", "image/gif", 0},  {"te*/plain", "image/plain", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.type);
        EXPECT_EQ(mime_match(HTAtom_for(c.pattern), HTAtom_for(c.type)), c.want);
    }
    EXPECT_EQ(mime_match(nullptr, HTAtom_for("a/b")), 0);
}

// Converters that record which one built a stream.
std::vector<std::string> built;
// Returns the sink it was given, so the stack adds no object that needs freeing and the shared
// list is the one trace of which converter ran.
HTStream *converter_a(HTRequest *, void *, HTAtom *, HTAtom *, HTStream *sink, HTThdGlobals *) {
    built.push_back("a");
    return sink;
}
HTStream *converter_b(HTRequest *, void *, HTAtom *, HTAtom *, HTStream *sink, HTThdGlobals *) {
    built.push_back("b");
    return sink;
}
HTStream *converter_c(HTRequest *, void *, HTAtom *, HTAtom *, HTStream *sink, HTThdGlobals *) {
    built.push_back("c");
    return sink;
}

// A stack is built from the output end, because a converter needs its target stream when it is
// created. In the two-hop case b, which produces www/present, is therefore called before a, which
// feeds it.
TEST(StreamStack, PathSearchChoosesTheBestQuality) {
    ThreadRecord thread;
    RecordingSink sink;
    HTRequest *request = HTRequest_new(thread.get());
    request->output_stream = sink.get();
    HTAtom *name = HTAtom_for("conv");
    const struct {
        const char *label;
        std::vector<std::tuple<const char *, const char *, HTConverter, float>> conversions;
        const char *from;
        std::vector<std::string> want;  // converters called, bottom up
    } cases[] = {
        {"higher quality wins", {{"text/x", "www/present", converter_a, 0.5f}, {"text/x", "www/present", converter_b, 0.8f}},
         "text/x", {"b"}},
        {"equal: last registered wins", {{"text/x", "www/present", converter_a, 0.5f}, {"text/x", "www/present", converter_b, 0.5f}},
         "text/x", {"b"}},
        {"two hops", {{"text/x", "text/y", converter_a, 0.9f}, {"text/y", "www/present", converter_b, 0.9f}}, "text/x",
         {"b", "a"}},
        {"no way", {{"text/x", "text/y", converter_a, 1.0f}}, "text/x", {}},
        {"a loop back to the origin is never used",
         {{"text/x", "text/y", converter_a, 1.0f}, {"text/y", "text/x", converter_b, 1.0f}}, "text/x", {}},
        {"wildcard input", {{"text/*", "www/present", converter_c, 0.7f}}, "text/html", {"c"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The request arrives with a list of its own, so the old list is released before the
        // pointer is replaced. The list from the last case stays with the request.
        HTFormatDelete(request->conversions, thread.get());
        request->conversions = HTList_new(thread.get());
        for (const auto &[in, out, converter, quality] : c.conversions)
            HTSetConversion(request->conversions, in, out, converter, name, quality, 0, 0, thread.get());
        // The list of calls is global and would otherwise still hold the converters of the
        // previous case.
        built.clear();
        HTStream *stack = HTStreamStack(HTAtom_for(c.from), request, thread.get());
        EXPECT_EQ(built, c.want);
        EXPECT_EQ(stack == nullptr, c.want.empty());
    }
    request->output_format = WWW_SOURCE;
    EXPECT_EQ(HTStreamStack(HTAtom_for("text/x"), request, thread.get()), sink.get()) << "degenerate stack";
    HTRequest_delete(request, thread.get());
}

TEST(StreamStack, NearPerfectConverterEndsTheSearch) {
    ThreadRecord thread;
    HTList *list = HTList_new(thread.get());
    // Searched front first: the 0.995 converter registered last is met first.
    HTSetConversion(list, "text/x", "www/present", converter_b, HTAtom_for("b"), 0.999f, 0, 0, thread.get());
    // A full comparison would choose 0.999, so a result of 0.995 shows that the search stopped at
    // the first converter it found good enough.
    HTSetConversion(list, "text/x", "www/present", converter_a, HTAtom_for("a"), 0.995f, 0, 0, thread.get());
    HTRequest *request = HTRequest_new(thread.get());
    HTFormatDelete(request->conversions, thread.get());
    request->conversions = list;
    float quality = 0;
    HTList *path = HTStreamStack_findPath(HTAtom_for("text/x"), WWW_PRESENT, request, &quality, HTAtom_for("text/x"),
                                          thread.get());
    ASSERT_NE(path, nullptr);
    EXPECT_FLOAT_EQ(quality, 0.995f);
    // Releases the path list alone. The conversions it refers to belong to the request's list,
    // which the next calls still search.
    HTList_delete(path, thread.get());
    // The starting value 1.0 is multiplied by the converter's quality, giving 0.995. Equal input
    // and output formats give 0, and a format with no route gives a hugely negative number, so the
    // two results cannot be confused.
    EXPECT_FLOAT_EQ(HTStackValue(list, HTAtom_for("text/x"), WWW_PRESENT, 1.0f, 0), 0.995f);
    EXPECT_FLOAT_EQ(HTStackValue(list, HTAtom_for("text/x"), HTAtom_for("text/x"), 1.0f, 0), 0.0f);
    EXPECT_LT(HTStackValue(list, HTAtom_for("text/q"), WWW_PRESENT, 1.0f, 0), -1e29f);
    HTRequest_delete(request, thread.get());
}

TEST(Rank, OrdersVariantsByAcceptQualities) {
    ThreadRecord thread;
    HTList *types = HTList_new(thread.get());
    HTSetConversion(types, "text/html", "www/present", converter_a, nullptr, 1.0f, 0, 0, thread.get());
    HTSetConversion(types, "text/*", "www/present", converter_a, nullptr, 0.5f, 0, 0, thread.get());
    HTList *languages = HTList_new(thread.get());
    char en[] = "en", de[] = "de";
    HTAcceptLanguage(languages, en, 1.0f, thread.get());
    HTAcceptLanguage(languages, de, 0.5f, thread.get());
    // The variants live on the stack and the list holds pointers to them, so they must outlast the
    // list, and deleting the list must not free them.
    HTVariant variants[] = {
        {const_cast<char *>("a.de.html"), HTAtom_for("text/html"), HTAtom_for("de"), nullptr, nullptr, nullptr, 1.0f},
        {const_cast<char *>("a.en.html"), HTAtom_for("text/html"), HTAtom_for("en"), nullptr, nullptr, nullptr, 1.0f},
        {const_cast<char *>("a.en.txt"), HTAtom_for("text/plain"), HTAtom_for("en"), nullptr, nullptr, nullptr, 1.0f},
        {const_cast<char *>("a.gif"), HTAtom_for("image/gif"), HTAtom_for("en"), nullptr, nullptr, nullptr, 1.0f},
        {const_cast<char *>("a.html"), HTAtom_for("text/html"), nullptr, nullptr, nullptr, nullptr, 1.0f},
    };
    HTList *list = HTList_new(thread.get());
    for (HTVariant &variant : variants) HTList_appendObject(list, &variant, thread.get());
    char *vary = nullptr;
    // Type quality times language quality gives 1.0 for a.en.html, 1.0 x 0.5 = 0.5 for a.de.html,
    // 0.5 x 1.0 = 0.5 for a.en.txt and 1.0 x 0.1 = 0.1 for a.html. The two variants at 0.5 keep
    // the order in which they were added.
    EXPECT_EQ(HTRank(list, types, languages, nullptr, nullptr, &vary, thread.get()), 1);
    std::vector<std::string> order;
    // Stepping through the list moves the cursor, so a copy is used and the head remains available
    // for deletion.
    HTList *cursor = list;
    while (auto *variant = static_cast<HTVariant *>(HTList_nextObjectF(&cursor))) order.push_back(variant->file_name);
    EXPECT_EQ(order, (std::vector<std::string>{"a.en.html", "a.de.html", "a.en.txt", "a.html"}))
        << "image/gif matches no Accept entry and is dropped; no language counts 0.1";
    // The ranking writes its result back into the caller's variant, replacing the 1.0 it started
    // with.
    EXPECT_FLOAT_EQ(variants[4].quality, 0.1f);
    ASSERT_NE(vary, nullptr);
    EXPECT_NE(std::string(vary).find(", Accept-Language"), std::string::npos);
    HTList_delete(list, thread.get());
    HTFormatDelete(types, thread.get());
    HTFreeAcceptList(languages, thread.get());
}

// Gives each test a fresh thread record and configuration. The port and host name set here appear
// as proxy.test:8080 in the warning added to an HTTP/0.9 response.
class HeaderStack : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = HTLibraryConfig_new();
        thread_.get()->config = config_;
        thread_.get()->server_port = 8080;
        HTSetHostName("proxy.test");
    }
    void TearDown() override {
        // The thread record is destroyed after this method returns, so its pointer is cleared
        // first and cannot lead to the deleted configuration.
        thread_.get()->config = nullptr;
        HTLibraryConfig_delete(config_, nullptr);
    }
    // What reaches the sink when the response comes in the given pieces.
    std::string Pass(const std::vector<std::string> &pieces, RecordingSink &sink) {
        for (const std::string &piece : pieces)
            HTStreamStackWriter(piece.data(), static_cast<int>(piece.size()), sink.get(), 0, thread_.get());
        // Called once, after the last piece, to mark the end of the response. The sink belongs to
        // the caller, who can inspect its header blocks afterwards.
        HTClientRespHeaders_checkHeaderSanity(sink.get(), thread_.get());
        return sink.wire;
    }
    ThreadRecord thread_;
    HTLibraryConfig *config_ = nullptr;
};

TEST_F(HeaderStack, SocketWriterSinkGetsTheBytesUnchanged) {
    RecordingSink sink;
    sink.identity = 1;
    // The bare line feeds would be turned into CR LF if the headers were parsed, so identical
    // bytes and an empty block list show that parsing was skipped. This depends on parse_output
    // still being off.
    const std::string response = "HTTP/1.1 200 OK\nServer: x\n\nbody\r\n";
    HTStreamStackWriter(response.data(), static_cast<int>(response.size()), sink.get(), 0, thread_.get());
    EXPECT_EQ(sink.wire, response);
    EXPECT_TRUE(sink.header_blocks.empty());
}

TEST_F(HeaderStack, EverySplitGivesTheSameBytes) {
    const struct {
        const char *label;
        std::string response;
        std::string want;
    } cases[] = {
        {"CR LF", "HTTP/1.1 200 OK\r\nServer: o\r\nContent-Length: 4\r\n\r\nbody",
         "HTTP/1.1 200 OK\r\nServer: o\r\nContent-Length: 4\r\n\r\nbody"},
        {"LF only", "HTTP/1.0 404 Not Found\nA: 1\nB: 2\n\nrest\n", "HTTP/1.0 404 Not Found\r\nA: 1\r\nB: 2\r\n\r\nrest\n"},
        {"304 with stray bytes", "HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\nstray", "HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n"},
        {"HTTP/0.9", "just a line\r\nmore",
         "HTTP/1.0 200 Probably OK\r\nWarning: 299 proxy.test:8080 \"Origin server sent an HTTP/0.9 response; translated to "
         "HTTP/1.x by proxy.\"\r\nConnection: close\r\nCache-Control: private, no-cache\r\n\r\njust a line\r\nmore"},
        {"headers only", "HTTP/1.1 204 No Content\r\nX: y\r\n\r\n", "HTTP/1.1 204 No Content\r\nX: y\r\n\r\n"},
    };
    for (const auto &c : cases) {
        // Includes both ends, so one piece is empty in the first and last runs. The 33 bytes of
        // the 204 response give 34 runs, among them a split between CR and LF.
        for (size_t split = 0; split <= c.response.size(); ++split) {
            SCOPED_TRACE(std::string(c.label) + ", split at " + std::to_string(split));
            // Drops the headers collected in the previous run; the port is then set again because
            // the HTTP/0.9 case quotes it.
            thread_.NextRequest();
            thread_.get()->server_port = 8080;
            RecordingSink sink;
            sink.identity = 1;
            config_->parse_output = 1;  // as after a plug-in added a header once
            const std::string got = Pass({c.response.substr(0, split), c.response.substr(split)}, sink);
            EXPECT_EQ(got, c.want);
            // The header block must go out once, even when the split falls inside a header line or
            // just before the blank line.
            EXPECT_EQ(sink.header_blocks.size(), 1u);
        }
    }
}

// The merge depends on the header name. Server from the plug-in replaces the origin's line,
// Cache-Control and Via keep the origin's line and drop the plug-in's, Set-Cookie keeps both, and
// X-New is simply added. Plug-in lines that survive follow the origin's.
TEST_F(HeaderStack, PluginHeadersMergeIntoTheOrigins) {
    RecordingSink sink;
    for (const auto &[name, value] : std::vector<std::pair<const char *, const char *>>{
             {"Server", "plug-in"}, {"Cache-Control", "no-store"}, {"Set-Cookie", "p=1"}, {"Via", "1.1 plug"},
             {"X-New", "n"}}) {
        ASSERT_NE(HTClientRespHeaders_addHeader(name, value, thread_.get()), nullptr);
    }
    EXPECT_EQ(config_->parse_output, 1) << "plug-in headers switch parsing on";
    EXPECT_STREQ(HTClientRespHeaders_getValue("server", thread_.get()), "plug-in") << "plug-in lines before the origin's";
    Pass({"HTTP/1.1 200 OK\r\nServer: origin\r\nCache-Control: max-age=5\r\nSet-Cookie: o=1\r\nVia: 1.0 o\r\n\r\nB"}, sink);
    ASSERT_EQ(sink.header_blocks.size(), 1u);
    EXPECT_EQ(sink.header_blocks[0],
              "HTTP/1.1 200 OK\r\nCache-Control: max-age=5\r\nSet-Cookie: o=1\r\nVia: 1.0 o\r\nServer: plug-in\r\n"
              "Set-Cookie: p=1\r\nX-New: n\r\n\r\n");
    EXPECT_EQ(sink.body, "B");
}

// A line break inside a name or value would end the header early and turn the remainder into
// another header line, as the first case would with its extra Set-Cookie.
TEST_F(HeaderStack, RefusesLineBreaksInNamesAndValues) {
    const struct {
        const char *name;
        const char *value;
    } cases[] = {{"X", "a\r\nSet-Cookie: evil=1"}, {"X\nY", "v"}, {"X", "a\rb"}};
    for (const auto &c : cases) {
        EXPECT_EQ(HTClientRespHeaders_addHeader(c.name, c.value, thread_.get()), nullptr);
        for (int mode : {0, 1, 2}) EXPECT_EQ(HTClientRespHeaders_setHeaderValue(c.name, c.value, mode, thread_.get()), nullptr);
        EXPECT_EQ(HTClientRespHeaders_replaceHeaderValue(c.name, c.value, 0, thread_.get()), nullptr);
    }
    // A null return alone would not prove that nothing was stored, so the collected plug-in
    // headers are checked too.
    EXPECT_EQ(HTStreamStackStatus_of(thread_.get())->pluginHeaders, nullptr);
}

TEST_F(HeaderStack, ModesAndAccessorsOnCollectedHeaders) {
    RecordingSink sink;
    sink.put_headers_result = 1;
    config_->parse_output = 1;
    // Stop before the body: the headers are collected, not yet sent.
    const std::string head =
        "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nContent-Type: text/html; charset=x\r\n"
        "Cache-Control: public, no-transform\r\nX: 1\r\nX: 2\r\n";
    // The text ends without the blank line, so the stack keeps waiting and the accessors below
    // work on lines that can still change.
    HTStreamStackWriter(head.data(), static_cast<int>(head.size()), sink.get(), 0, thread_.get());
    HTThdGlobals *t = thread_.get();
    EXPECT_STREQ(HTClientRespHeaders_getStatus(t), "200");
    EXPECT_STREQ(HTClientRespHeaders_getReason(t), "OK");
    // Lines with the same name are counted from 0, so index 1 is the second cookie. The name is
    // matched without regard to case.
    EXPECT_STREQ(HTClientRespHeaders_getNth("set-cookie", 1, t), "b=2");
    EXPECT_STREQ(HTClientRespHeaders_getContentTypeParams(t), "charset=x");
    EXPECT_STREQ(HTClientRespHeaders_setContentTypeParams("charset=utf-8", t), "Content-Type: text/html; charset=utf-8\r\n");
    EXPECT_EQ(HTClientRespHeaders_checkCCHeaders(t), 1);
    // The X lines start as 1 and 2. Mode 1 changes the first to 3, mode 4 with a null value
    // removes it and leaves 2, mode 0 turns that into 9, and mode 2 adds a second line with 10.
    // The delete therefore reports two lines.
    EXPECT_STREQ(HTClientRespHeaders_setHeaderValue("X", "3", 1, t), "X: 3\r\n");
    EXPECT_STREQ(HTClientRespHeaders_getNth("X", 1, t), "2");
    EXPECT_EQ(HTClientRespHeaders_setHeaderValue("X", nullptr, 4, t), nullptr);
    EXPECT_STREQ(HTClientRespHeaders_getValue("X", t), "2");
    EXPECT_STREQ(HTClientRespHeaders_setHeaderValue("X", "9", 0, t), "X: 9\r\n");
    EXPECT_EQ(HTClientRespHeaders_getNth("X", 1, t), nullptr);
    HTClientRespHeaders_setHeaderValue("X", "10", 2, t);
    EXPECT_EQ(HTClientRespHeaders_delete("x", t), 2);
    EXPECT_EQ(HTClientRespHeaders_replaceHeaderValue("Set-Cookie", nullptr, 1, t), nullptr);
    EXPECT_EQ(HTClientRespHeaders_getNth("Set-Cookie", 1, t), nullptr) << "line 1 removed";
    // A null reason keeps the existing one, so the new code 404 is paired with the old OK. The
    // numeric status kept beside the text has to follow the change.
    EXPECT_STREQ(HTClientRespHeaders_setStatus(404, nullptr, 0, t), "HTTP/1.1 404 OK\r\n");
    EXPECT_EQ(HTStreamStackStatus_of(t)->statusCode, 404);
    // The leading CR LF is the blank line that completes the headers, so this single write sends
    // the edited block and then the body.
    const std::string tail = "\r\nbody";
    HTStreamStackWriter(tail.data(), static_cast<int>(tail.size()), sink.get(), 0, t);
    ASSERT_EQ(sink.header_blocks.size(), 1u);
    EXPECT_EQ(sink.header_blocks[0],
              "HTTP/1.1 404 OK\r\nSet-Cookie: a=1\r\nContent-Type: text/html; charset=utf-8\r\n"
              "Cache-Control: public, no-transform\r\n\r\n");
    EXPECT_EQ(sink.body, "body");
}

TEST_F(HeaderStack, StatusWithSeveralReasonWordsKeepsTheFirst) {
    RecordingSink sink;
    config_->parse_output = 1;
    const std::string head = "HTTP/1.0 500 Internal Server Error\r\n";
    HTStreamStackWriter(head.data(), static_cast<int>(head.size()), sink.get(), 0, thread_.get());
    // The reason is cut at its first space, whether it was parsed from the origin or passed in. In
    // the second call a code of 0 leaves the 403 set here in place.
    EXPECT_STREQ(HTClientRespHeaders_setStatus(403, nullptr, 0, thread_.get()), "HTTP/1.0 403 Internal\r\n");
    EXPECT_STREQ(HTClientRespHeaders_setStatus(0, "Gone Away", 4, thread_.get()), "HTTP/1.0 403 Gone\r\n");
}

TEST_F(HeaderStack, InterimResponsesStartAgain) {
    RecordingSink sink;
    config_->parse_output = 1;
    // The sink gives this answer while the first write is still running, so it must be set
    // beforehand. It makes the stack expect a new status line; otherwise the 200 response would
    // count as body. The answer is changed before the second write for the same reason.
    sink.put_headers_result = HT_PUT_HEADERS_INTERIM_CONTINUE;
    const std::string first = "HTTP/1.1 100 Continue\r\n\r\n";
    HTStreamStackWriter(first.data(), static_cast<int>(first.size()), sink.get(), 0, thread_.get());
    const std::string rest = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nX";
    sink.put_headers_result = 1;
    HTStreamStackWriter(rest.data(), static_cast<int>(rest.size()), sink.get(), 0, thread_.get());
    ASSERT_EQ(sink.header_blocks.size(), 2u);
    EXPECT_EQ(sink.header_blocks[0], "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ(sink.header_blocks[1], "HTTP/1.1 200 OK\r\nA: b\r\n\r\n");
    EXPECT_EQ(sink.body, "X");
}

class Cookies : public HeaderStack {
protected:
    // Writes the cookies as response headers without the closing blank line, applies one of the
    // two rewrites to the collected lines, and returns the values in their original order. The
    // reset at the start keeps cookies from an earlier call out of the result.
    std::vector<std::string> Rewrite(const std::vector<std::string> &cookies, bool junction) {
        thread_.NextRequest();
        config_->parse_output = 1;
        RecordingSink sink;
        std::string head = "HTTP/1.1 200 OK\r\n";
        for (const std::string &cookie : cookies) head += "Set-Cookie: " + cookie + "\r\n";
        HTStreamStackWriter(head.data(), static_cast<int>(head.size()), sink.get(), 0, thread_.get());
        if (junction) {
            // The field takes a non-const pointer but receives a string literal, so nothing may
            // write through it or free it.
            thread_.get()->request.junction_path = const_cast<char *>("/shop");
            HTList *names = HTList_new(nullptr);
            HTList_appendObject(names, const_cast<char *>("id"), nullptr);
            HTRWC_junctionRewriteSetCookie(names, thread_.get());
            HTList_delete(names, nullptr);
        } else {
            HTRWC_SetCookieDomain(thread_.get());
        }
        std::vector<std::string> out;
        // Stops at the first null, which marks the end of the Set-Cookie lines, so the number of
        // cookies need not be known.
        for (int n = 0; char *value = HTClientRespHeaders_getNth("Set-Cookie", n, thread_.get()); ++n) out.emplace_back(value);
        return out;
    }
};

TEST_F(Cookies, DomainAndJunctionRewrites) {
    // The domain pairs are global and outlive the fixture, so they are cleared here for a known
    // start and again at the end for the tests that follow.
    HTRWC_ClearDomainPatterns();
    EXPECT_EQ(Rewrite({"a=1; Domain=back.internal"}, false), std::vector<std::string>{"a=1; Domain=back.internal"})
        << "no pairs configured";
    HTRWC_AddDomainPatterns("back.internal", "www.example.com");
    const struct {
        std::string cookie;
        bool junction;
        std::string want;
    } cases[] = {
        {"a=1; Domain=BACK.Internal; path=/", false, "a=1; Domain=www.example.com; path=/"},
        {"a=1;domain= back.internal", false, "a=1;domain= www.example.com"},
        {"a=1; path=/", false, "a=1; path=/"},
        {"a=x-domain=back.internal", false, "a=x-domain=back.internal"},
        {"a=1; domain=other.host", false, "a=1; domain=other.host"},
        {"id=1; path=/", true, "id=1; path=/shop"},
        {"id=1; path=/cart; expires=x", true, "id=1; path=/shop/cart; expires=x"},
        {"other=1; path=/cart", true, "other=1; path=/cart"},
        {"ID2=1; Max-Age=5; path=/cart", true, "ID2=1; Max-Age=5; path=/cart"},
        {"idx=1; domain=d; path=/a", true, "idx=1; domain=d; path=/shop/a"},
    };
    // Junction rewriting applies to cookies whose names begin with the listed "id" in that exact
    // case: idx is changed, ID2 and other are not. A path of "/" becomes "/shop" without a
    // trailing slash. Domains match in any case, but only as an attribute, so the same text inside
    // a cookie's value stays.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cookie);
        // The second cookie matches neither rewrite, which shows that changing one line leaves its
        // neighbour and the order intact.
        EXPECT_EQ(Rewrite({c.cookie, "z=9; path=/"}, c.junction), (std::vector<std::string>{c.want, "z=9; path=/"}));
    }
    HTRWC_ClearDomainPatterns();
}

}  // namespace
