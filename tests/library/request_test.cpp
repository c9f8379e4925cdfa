// The method table, protocol dispatch, the load with retries, HTStat and the
// alternate server lists.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "library/atoms/atom.h"
#include "library/core/thread_record.h"
#include "library/lists/list.h"
#include "library/request/request.h"
#include "library/request/server_pref.h"
#include "library_support.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

using weblib_test::ThreadRecord;

// Nothing here undoes the additions, so the method table is still full when the test ends.
TEST(Methods, TableAddEnableDisableAndLists) {
    weblib_test::StartLibrary();
    EXPECT_EQ(HTMethod_add("GET", 0), 2);
    EXPECT_EQ(HTMethod_hasBody(2), 0) << "an existing name keeps its flags";
    EXPECT_EQ(HTMethod_needResponseBuffering(2), 1);
    EXPECT_EQ(HTMethod_hasBody(HTMethod_enum("POST")), 1);
    EXPECT_EQ(HTMethod_check(HTMethod_enum("PUT")), 1);
    EXPECT_EQ(HTMethod_check(HTMethod_enum("OPTIONS")), 0);
    // Index 0 means no method: HTMethod_enum and HTMethod_add return it when they fail, and its
    // name is the one an index past the table gets.
    EXPECT_EQ(HTMethod_check(0), -1);
    EXPECT_STREQ(HTMethod_name(0), "INVALID-METHOD");
    EXPECT_STREQ(HTMethod_name(500), "INVALID-METHOD");
    EXPECT_EQ(HTMethod_enum("get"), 0) << "names compare with case";
    HTMethod_disable(2, 1);
    HTMethod_enable(2, 0);
    EXPECT_EQ(HTMethod_check(2), 1) << "a locked entry never changes";
    HTMethod_enable(4, 0);
    EXPECT_EQ(HTMethod_check(4), 0);
    // The answers below are 1, 0 and -1, so the result of HTMethod_inList is not a plain boolean:
    // -1 would also test as true.
    HTList *names = HTList_new(nullptr);
    HTList_appendObject(names, const_cast<char *>("post"), nullptr);
    HTList_appendObject(names, const_cast<char *>("Head"), nullptr);
    EXPECT_EQ(HTMethod_inList(1, names), 1);
    EXPECT_EQ(HTMethod_inList(3, names), 0);
    EXPECT_EQ(HTMethod_inList(6, names), -1);
    HTList_delete(names, nullptr);
    // The expected index 29 holds as long as nothing else in the process has added a method before
    // this test.
    const int first = HTMethod_add("BREW", 1);
    EXPECT_EQ(first, 29);
    EXPECT_EQ(HTMethod_check(first), 0);
    // BREW took index 29, so the loop starts at 30 and adds M30 to M92. Each new entry gets the
    // old count as its index, and the final count of 93 includes index 0.
    for (int i = HTMethod_count(); i < 93; ++i) EXPECT_EQ(HTMethod_add(("M" + std::to_string(i)).c_str(), 0), i);
    EXPECT_EQ(HTMethod_add("ONE-TOO-MANY", 0), 0) << "entries stop at index 92";
    EXPECT_EQ(HTMethod_count(), 93);
}

// A protocol whose results come from a script, recording the physical
// addresses it was asked to load.
std::vector<int> script;
std::vector<std::string> loaded;
// Takes one result from the front of script per call. An empty script answers HT_LOADED, so a test
// that sets no script gets successful loads.
int scripted_load(HTRequest *request, HTThdGlobals *) {
    // The address is recorded before the result is chosen, so failed attempts count in loaded as
    // well.
    loaded.push_back(HTAnchor_physical(request->anchor));
    const int result = script.empty() ? HT_LOADED : script.front();
    if (!script.empty()) script.erase(script.begin());
    return result;
}
HTProtocol scripted = {"test", scripted_load};

// Fixture with a new thread record and one request per test. script and loaded are globals that
// outlive a test, so SetUp empties them.
class Loads : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp runs before each test, but the protocol is to be registered once per process; the
        // static flag sees to that.
        static bool registered = false;
        if (!registered) HTRegisterProtocol(&scripted);
        registered = true;
        script.clear();
        loaded.clear();
        request_ = HTRequest_new(thread_.get());
    }
    // Points the fixture's one request at url. No new request is made, so fields such as
    // error_code and flags carry over between calls within a test. request_url is set as well
    // because the alternate server list takes the path from there.
    HTRequest *Request(const char *url) {
        request_->anchor = HTAnchor_findAddress(url, thread_.get());
        thread_.get()->request.request_url = request_->anchor->address;
        return request_;
    }
    ThreadRecord thread_;
    HTRequest *request_ = nullptr;
};

TEST_F(Loads, ResultsOfOneLoad) {
    EXPECT_EQ(HTLoad(Request("test://h/x"), thread_.get()), HT_LOADED);
    EXPECT_EQ(request_->method, HT_METHOD_GET);
    EXPECT_STREQ(HTAnchor_protocol(request_->anchor)->name, "test");
    EXPECT_EQ(HTLoad(Request("nosuch://h/x"), thread_.get()), HT_NO_PROTOCOL);
    EXPECT_EQ(request_->error_code, HT_ERROR_RESOLUTION);
    // The same request is loaded again below, so the error of the failed load is cleared first.
    request_->error_code = 0;
    EXPECT_EQ(HTLoad(Request("/local/path"), thread_.get()), -403)
        << "no scheme: the file protocol, which reads nothing outside its roots";
    EXPECT_STREQ(HTAnchor_protocol(request_->anchor)->name, "file");
}

// want is HTLoadDocument's own answer, 1 or 0, not the protocol's result. The HT_RETRY row has no
// alternate servers to turn to, so there is one load, the answer is 1 and no error code is set.
// The result 7 stands for a positive code that is not accepted.
TEST_F(Loads, DocumentResultsAndErrorCodes) {
    const struct {
        std::vector<int> results;
        int want;
        int error_code;
        size_t loads;
    } cases[] = {
        {{HT_LOADED}, 1, 0, 1},
        {{HT_NO_DATA}, 1, 0, 1},
        {{-1}, 0, HT_ERROR_NO_ACCESS, 1},
        {{7}, 0, HT_ERROR_OBSOLETE_RESULT, 1},
        {{HT_REPORTED}, 1, 0, 1},
        {{HT_RETRY}, 1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.results[0]);
        script = c.results;
        loaded.clear();
        HTRequest *request = Request("test://h/a");
        request->error_code = 0;
        EXPECT_EQ(HTLoadDocument(request, thread_.get()), c.want);
        EXPECT_EQ(request->error_code, c.error_code);
        EXPECT_EQ(loaded.size(), c.loads);
        // The next case gets a new request from the thread record, so no flags or errors of this
        // one reach it.
        thread_.NextRequest();
        request_ = HTRequest_new(thread_.get());
    }
}

// With a list in place the first load already goes to alt1, not to origin; HT_RETRY then moves on
// to alt2. The alternates give scheme and host, and /a/b?c comes from the request URL.
TEST_F(Loads, RetriesOnAlternatesWithThePath) {
    Request("test://origin/a/b?c");
    utilServerPref_createList("test://alt1 test://alt2", thread_.get());
    script = {HT_RETRY, HT_LOADED};
    EXPECT_EQ(HTLoadDocument(request_, thread_.get()), 1);
    EXPECT_EQ(loaded, (std::vector<std::string>{"test://alt1/a/b?c", "test://alt2/a/b?c"}));
}

// The attempt through the cache does not reach scripted_load, so loaded holds the origin address
// alone. The host pointer and the flag must both be cleared, or a later load would still look like
// one through the proxy. The test relies on nothing listening on port 1 of the loopback address.
TEST_F(Loads, RemoteCacheFailureRetriesTheOrigin) {
    Request("test://origin/x");
    // The remote cache is the request's proxy; one that refuses the
    // connection sends the load back to the origin without an answer.
    thread_.get()->request.rca_forward_host = const_cast<char *>("127.0.0.1:1");
    request_->flags |= HT_REQUEST_VIA_PROXY;
    script = {HT_LOADED};
    EXPECT_EQ(HTLoadDocument(request_, thread_.get()), 1);
    EXPECT_EQ(loaded, (std::vector<std::string>{"test://origin/x"}));
    EXPECT_EQ(thread_.get()->request.rca_forward_host, nullptr);
    EXPECT_EQ(request_->flags & HT_REQUEST_VIA_PROXY, 0);
}

// This too needs port 1 of the loopback address to refuse the connection. The anchor is https, for
// which scm_HTLoadResponse answers -1.
TEST_F(Loads, ResponseHalfOnlyForHttp) {
    Request("https://127.0.0.1:1/x");
    ASSERT_EQ(HTLoad(request_, thread_.get()), HT_RETRY) << "refused, and reported";
    EXPECT_EQ(scm_HTLoadResponse(request_, thread_.get()), -1);
}

// The cached status belongs to the request: the second call with request_ still sees 5 bytes after
// the file has grown to 7, while a null request reads the file anew. The failed lookup of another
// path at the start does not stop "a" from being looked up.
TEST_F(Loads, StatCachesOneStatusPerRequest) {
    rez_test::TempDir dir;
    rez_test::WriteWholeFile(dir.File("a"), "12345");
    struct stat status;
    EXPECT_EQ(HTStat(request_, dir.File("missing").c_str(), &status, thread_.get()), -1);
    ASSERT_EQ(HTStat(request_, dir.File("a").c_str(), &status, thread_.get()), 0);
    EXPECT_EQ(status.st_size, 5);
    rez_test::WriteWholeFile(dir.File("a"), "1234567");
    ASSERT_EQ(HTStat(request_, dir.File("a").c_str(), &status, thread_.get()), 0);
    EXPECT_EQ(status.st_size, 5) << "from the cache";
    ASSERT_EQ(HTStat(nullptr, dir.File("a").c_str(), &status, thread_.get()), 0);
    EXPECT_EQ(status.st_size, 7);
}

// The credentials sit in a writable array because HTRequest_delete overwrites them in place; a
// string literal could not be used.
TEST_F(Loads, RequestDeleteWipesTheCredentials) {
    char credentials[] = "BASIC dXNlcjpwYXNz";
    request_->authorization = credentials;
    HTRequest_delete(request_, thread_.get());
    // Both strings are built with an explicit length. Built from the pointer alone, the first
    // would stop at the first zero byte and hide whatever was left behind it.
    EXPECT_EQ(std::string(credentials, sizeof credentials - 1), std::string(sizeof credentials - 1, '\0'));
}

TEST(ServerPreference, ListsSchemesAndTheRequestPath) {
    ThreadRecord thread;
    const struct {
        const char *list;
        const char *url;
        std::vector<std::string> want;
    } cases[] = {
        {"host:443", "http://o/p", {"https://host:443/p"}},
        {"host:9443", "http://o/p", {"https://host:9443/p"}},
        {"host:8443", "http://o/p", {"http://host:8443/p"}},
        {"host", "http://o/p", {"http://host/p"}},
        {"a:443 b", "http://o/p", {"https://a:443/p", "http://b/p"}},
        {"http://a https://b:1", "http://o/a/b?c", {"http://a/a/b?c", "https://b:1/a/b?c"}},
        {"  a   b  ", "http://o/x", {"http://a/x", "http://b/x"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        thread.NextRequest();
        thread.get()->request.request_url = const_cast<char *>(c.url);
        utilServerPref_createList(c.list, thread.get());
        // Taking a URL uses up its entry, so the loop ends on null and the list is then empty.
        std::vector<std::string> got;
        while (char *url = utilServerPref_getNextURL(thread.get())) got.emplace_back(url);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(utilServerPref_isEmpty(thread.get()), 1);
    }
    thread.NextRequest();
    thread.get()->request.request_url = const_cast<char *>("http://o/p");
    utilServerPref_createList("http://a http://b", thread.get());
    utilServerPref_set(thread.get());
    ASSERT_NE(utilServerPref_getNextURL(thread.get()), nullptr);
    // One entry has been taken by now, yet the list text still shows both.
    EXPECT_STREQ(utilServerPref_getList(thread.get()), "http://a http://b") << "spaces come back";
    EXPECT_EQ(utilServerPref_isEmpty(thread.get()), 0);
    // The path is read when an entry is taken, not when the list is made, so changing the request
    // URL here affects the second entry. Null can therefore also mean that an entry gave no URL.
    thread.get()->request.request_url = const_cast<char *>("no-scheme");
    EXPECT_EQ(utilServerPref_getNextURL(thread.get()), nullptr) << "used up although no URL came of it";
    EXPECT_EQ(utilServerPref_isEmpty(thread.get()), 1);
}

}  // namespace
