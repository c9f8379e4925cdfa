// The HTTP parser and its chunked reader, fed every split of a response; the
// bodies are checked through the mirror writer, which receives them.

#include <sys/stat.h>

#include "agent_fixture.h"
#include "ca_links.h"
#include "ca_parser.h"
#include "process/whole_file.h"

namespace {

// What one Feed leaves behind. The parser reports stop and close through int pointers, so both
// start at 0 and stay 0 if it never sets them.
struct Outcome {
    int status;
    int stop;
    int close;
    std::string body;  // as mirrored; empty when nothing was written
};

class ParserTest : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        ac.mirror_on = true;
        // The trailing slash matters, because Feed appends the host name directly to this root.
        ac.mirror_root = dir_.path() + "/mirror/";
        ::mkdir(ac.mirror_root.c_str(), 0755);
    }

    // Feeds the response in the given pieces.
    Outcome Feed(const std::string &response, const std::vector<std::size_t> &cuts) {
        CAURL url("http://h.test/b/x.bin");
        // The mirror path is the root, then the host, then the URL's path. The old file is removed
        // first, so a body left by an earlier split can't pass for this one's.
        const std::string file = ac.mirror_root + "h.test/b/x.bin";
        ::unlink(file.c_str());
        int stop = 0, close = 0, status = 0;
        {
            // The inner scope destroys the parser before the file is read back, so anything
            // written as late as its destruction is still counted.
            CAParseHTTP parser(&url);
            std::size_t from = 0;
            std::vector<std::size_t> ends = cuts;
            ends.push_back(response.size());
            for (std::size_t end : ends) {
                // Empty pieces are skipped, so a cut at 0 or at the full size feeds the response
                // whole. Once the parser asks to stop, the rest is not offered.
                if (stop != 0 || end <= from) continue;
                std::string block = response.substr(from, end - from);
                block.push_back('\0');  // the connection's buffer has room for one
                parser.consume(block.data(), static_cast<int>(end - from), &stop, &close);
                from = end;
            }
            status = parser.getHTTPRequestRC();
        }
        return {status, stop, close, rez_test::ReadWholeFile(file)};
    }
};

// The first chunk's size is hexadecimal 1a, the 26 letters, and the second is 3, so the decoded
// body is 29 bytes. The extension after the semicolon and the two trailer lines must not reach it.
const std::string kChunked =
    "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
    "1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n3\r\nxyz\r\n0\r\nExpires: never\r\nX-Trailer: t\r\n\r\n";

TEST_F(ParserTest, EverySplitGivesTheSameResult) {
    const struct {
        const char *name;
        std::string response;
        Outcome want;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 5\r\n"
                   "Connection: Keep-Alive\r\n\r\nhello",
         {200, 1, 0, "hello"}},
        {"chunked with extension and trailers", kChunked, {200, 1, 0, "abcdefghijklmnopqrstuvwxyzxyz"}},
        {"to the close", "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nno length here", {200, 0, 1, "no length here"}},
        {"length zero", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n", {200, 1, 1, ""}},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", {404, 1, 1, ""}},
        {"no type", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", {200, 1, 1, ""}},
        {"old response", "<html>hello</html>\n", {500, 1, 1, ""}},
        {"no code", "HTTP/1.1 OK\r\n\r\n", {500, 1, 1, ""}},
        {"chunk too big", "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nTransfer-Encoding: chunked\r\n\r\n200001\r\nxx",
         {200, 1, 1, ""}},
    };
    for (const auto &c : cases) {
        // The bound is inclusive, so a response of n bytes is tried with n + 1 cuts, the first and
        // last being the unsplit response.
        for (std::size_t cut = 0; cut <= c.response.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            const Outcome got = Feed(c.response, {cut});
            EXPECT_EQ(got.status, c.want.status);
            EXPECT_EQ(got.stop, c.want.stop);
            EXPECT_EQ(got.close, c.want.close);
            EXPECT_EQ(got.body, c.want.body);
            // One bad split usually means many, so the first failure ends the test while its trace
            // still names the case and cut.
            if (testing::Test::HasFailure()) return;
        }
    }
}

TEST_F(ParserTest, ChunkedBodyInThreePiecesAtEveryPair) {
    // Steps of 3 and 5 keep the number of pairs small. When b equals a, Feed drops the empty
    // middle piece and sends two.
    for (std::size_t a = 0; a < kChunked.size(); a += 3) {
        for (std::size_t b = a; b < kChunked.size(); b += 5) {
            const Outcome got = Feed(kChunked, {a, b});
            ASSERT_EQ(got.body, "abcdefghijklmnopqrstuvwxyzxyz") << a << " " << b;
            ASSERT_EQ(got.stop, 1);
        }
    }
}

TEST_F(ParserTest, LargeChunksPassThroughBoundedBuffers) {
    // One chunk of 2 MiB exactly (the largest accepted) and a body with NULs.
    std::string data(2 * 1024 * 1024, 'z');
    // A copy that treats the body as a C string would end at this byte.
    data[100] = '\0';
    char size[16];
    std::snprintf(size, sizeof size, "%zx", data.size());
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                 std::string(size) + "\r\n" + data + "\r\n0\r\n\r\n";
    std::vector<std::size_t> cuts;
    // Only the inner cuts are listed, since Feed adds the end of the response itself.
    for (std::size_t at = 4096; at < response.size(); at += 4096) cuts.push_back(at);
    const Outcome got = Feed(response, cuts);
    EXPECT_EQ(got.stop, 1);
    EXPECT_EQ(got.close, 0);
    EXPECT_EQ(got.body.size(), data.size());
    EXPECT_EQ(got.body, data);
}

TEST(CABuffer, GrowsUpToItsLimitThenTakesWhatFits) {
    CABuffer buffer(4096);
    const std::string block(4096, 'a');
    int total = 0;
    while (true) {
        // The return value is the number of bytes taken, which may be less than offered, so the
        // total is summed from it and not from the block size.
        const int added = buffer.addData(block.data(), static_cast<int>(block.size()));
        if (added == 0) break;
        total += added;
        ASSERT_LT(total, 200000) << "the buffer never stops growing";
    }
    EXPECT_GT(buffer.getBufferSize(), CABuffer::maxBufferSize);
    // Growth may overshoot the limit, but by no more than two blocks.
    EXPECT_LE(buffer.getBufferSize(), CABuffer::maxBufferSize + 4096 * 2);
    EXPECT_EQ(buffer.getContentSize(), total);
    // Reading everything frees the room, so a buffer that had just refused data takes 10 bytes
    // again.
    buffer.adjustReadP(total);
    EXPECT_EQ(buffer.getContentSize(), 0);
    EXPECT_EQ(buffer.addData(block.data(), 10), 10);
    EXPECT_EQ(buffer.addData(nullptr, 10), 0);
}

class RedirectTest : public AgentTest {};

TEST_F(RedirectTest, A302QueuesItsLocationOnceAndIsAbandoned) {
    CAURL page("http://site.test/old");
    const std::string response = "HTTP/1.0 302 Found\r\nLocation: /new\r\nContent-Length: 4\r\n\r\nmove";
    // The second round parses the same redirect with a new parser, so the single queued URL shows
    // that duplicates are caught outside the parser object.
    for (int round = 0; round < 2; ++round) {
        CAParseHTTP parser(&page);
        int stop = 0, close = 0;
        std::string block = response;
        parser.consume(block.data(), static_cast<int>(block.size()), &stop, &close);
        EXPECT_EQ(parser.getHTTPRequestRC(), 302);
        EXPECT_EQ(stop, 1);
    }
    const auto urls = Drain();
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].first, "http://site.test/new");
    EXPECT_EQ(urls[0].second, 0);
}

TEST_F(RedirectTest, ALocationOnAnotherHostOrPastTheUrlLimitIsDropped) {
    ac.max_urls = 1;
    CAURL page("http://site.test/old");
    // The order matters. The foreign host comes first and must not use up the single slot, which
    // /first then takes, leaving none for /second.
    for (const char *location : {"http://other.test/x", "/first", "/second"}) {
        CAParseHTTP parser(&page);
        int stop = 0, close = 0;
        std::string block = std::string("HTTP/1.0 302 Found\r\nLocation: ") + location + "\r\n\r\n";
        parser.consume(block.data(), static_cast<int>(block.size()), &stop, &close);
        EXPECT_EQ(stop, 1) << location;
    }
    const auto urls = Drain();
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].first, "http://site.test/first");
}

}  // namespace
