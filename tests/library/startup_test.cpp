// Start-up, the module registry and the per-thread record: in process, and
// through a C program that links libweblib.so alone.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library/core/globals.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/lists/list.h"
#include "library/trace/trace.h"
#include "library_support.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

#ifndef WEBLIB_C_DRIVER
#error "WEBLIB_C_DRIVER names the C driver program"
#endif

namespace {

using weblib_test::StartLibrary;
using weblib_test::ThreadRecord;

// Registers recording callbacks with the library, drives a thread record through its life, and
// compares both with the expected order. The callbacks append to one shared list, so a test clears
// that list between the phases it checks. The module registry belongs to the process, so the first
// registry test, which expects exactly four modules, has to run before the second, which fills the
// table. The last test starts a separate C program, whose registry begins empty, and compares its
// trace with a list built from per-slot tables.
std::vector<std::string> calls;
// Hands the record back unchanged, so the module's only effect is its entry in the shared list.
HTThdGlobals *note_create(int slot, int, HTThdGlobals *record) {
    calls.push_back("create " + std::to_string(slot));
    return record;
}
void note_destroy(int slot, int, HTThdGlobals *) { calls.push_back("destroy " + std::to_string(slot)); }
void note_uninit(int slot, int, int context, HTThdGlobals *) {
    calls.push_back("uninit " + std::to_string(slot) + " " + HTWorkThread_contextName(context));
}

TEST(Registry, LibrarySlotsNamesAndRepeatedRegistration) {
    StartLibrary();
    const char *names[] = {"HTVInit", "HTMemPool", "HTList", "HTPresentation"};
    // An assertion that stops the test, because the loop below indexes four slots and a shorter
    // registry would make the name checks meaningless.
    ASSERT_EQ(NumFunctions, 4);
    for (int slot = 0; slot < 4; ++slot) EXPECT_STREQ(Functions[slot].name, names[slot]);
    // The presentation module keeps each thread's free list of converter records.
    EXPECT_NE(Functions[3].create, nullptr);
    EXPECT_NE(Functions[3].destroy, nullptr);
    EXPECT_EQ(Functions[3].init, nullptr);
    EXPECT_EQ(Functions[2].init, nullptr);
    EXPECT_EQ(HTWorkThread_addModule("HTList", nullptr, nullptr, nullptr, nullptr), 2);
    EXPECT_EQ(NumFunctions, 4);
    EXPECT_TRUE(HTList_isEmptyF(HTConversions));
    EXPECT_EQ(HTInitAll(0, 0), 1) << "a second start-up does nothing and succeeds";
    EXPECT_EQ(NumFunctions, 4);
}

TEST(Registry, ProgramModulesRunInSlotOrderAndAnEleventhIsRefused) {
    StartLibrary();
    EXPECT_EQ(HTWorkThread_addModule("agent", note_create, note_destroy, nullptr, note_uninit), 4);
    {
        ThreadRecord thread(HT_THREAD_WORKER);
        // There is no init entry to expect, since the module was registered with a null init
        // function; the four library modules do not write to this list.
        EXPECT_EQ(calls, (std::vector<std::string>{"create 4"}));
        calls.clear();
    }
    // Leaving the block destroys the thread record. The request context is closed before the
    // session that contains it, and destroy comes last because uninit still needs what create set
    // up.
    EXPECT_EQ(calls, (std::vector<std::string>{"uninit 4 REQUEST", "uninit 4 SESSION", "destroy 4"}));
    // Fills the table from slot 5 to the last one. The name passed in is a temporary string that
    // is gone after the statement, so the lookup of m7 below works only if the registry kept the
    // text and not the pointer.
    for (int i = 5; i < HT_MAX_MODULES; ++i)
        EXPECT_EQ(HTWorkThread_addModule(("m" + std::to_string(i)).c_str(), nullptr, nullptr, nullptr, nullptr), i);
    EXPECT_EQ(HTWorkThread_addModule("eleventh", nullptr, nullptr, nullptr, nullptr), -1);
    // A known name still yields its slot when the table is full, so the search for an existing
    // entry must come before the check for room.
    EXPECT_EQ(HTWorkThread_addModule("m7", nullptr, nullptr, nullptr, nullptr), 7);
    EXPECT_EQ(NumFunctions, HT_MAX_MODULES);
}

TEST(ThreadRecord, CreatedAndResetAsTheThreadStartsWork) {
    ThreadRecord thread(HT_THREAD_WORKER);
    HTThdGlobals *record = thread.get();
    EXPECT_EQ(lib_gettp(), record);
    EXPECT_STREQ(record->eyecatcher, "QXBLTHD");
    EXPECT_STREQ(record->session_eyecatcher, "QXBSESS");
    EXPECT_EQ(record->session, &record->session_area);
    EXPECT_NE(record->session_area.event, nullptr) << "worker threads get an event";
    EXPECT_TRUE(pthread_equal(record->thread_id, pthread_self()));
    EXPECT_EQ(record->thread_type, HT_THREAD_WORKER);
    // The request defaults are a mix of 1 and -1, so clearing the record to zero would not be
    // enough to reset it.
    EXPECT_EQ(record->request.origin_readable, 1);
    EXPECT_EQ(record->request.close_origin, 1);
    EXPECT_EQ(record->request.use_connection_management, 1);
    EXPECT_EQ(record->request.flush_after_headers, 1);
    EXPECT_EQ(record->request.request_kind, -1);
    for (int marker : record->request.markers) EXPECT_EQ(marker, -1);
    EXPECT_GT(record->session_start_time, 0);
    EXPECT_GT(record->request_start_time, 0);

    record->request.request_kind = 2;
    // The buffer comes from the heap because the request reset takes it over; the test keeps no
    // other pointer to it and does not free it.
    record->request.request_buffers[0] = static_cast<char *>(malloc(10));
    thread.NextRequest();
    EXPECT_EQ(record->request.request_kind, -1);
    EXPECT_EQ(record->request.request_buffers[0], nullptr);

    HTErrorInfo_set(record, 65);
    EXPECT_EQ(HTErrorInfo_extract(record), 65);
    record->session->client_address.sin_port = htons(1234);
    sockaddr_in copy{};
    HTClientSocketAddress_extract(record, &copy);
    EXPECT_EQ(ntohs(copy.sin_port), 1234);
    // Compares addresses, not text: the caller gets a pointer into the record, whereas the socket
    // address above is copied into the caller's structure.
    EXPECT_EQ(HTClientHost_extract(record), record->session->client_host);
    EXPECT_EQ(HTClientRespHeaders_extract(record), &record->client_resp_headers);

    // These values are set before the end and start calls to show what crosses from one piece of
    // work to the next: the connection's port 8080 is carried into the record, while the time-out
    // flag is cleared. Ending before starting keeps the calls balanced and leaves the record
    // started for its destructor.
    record->session->connection.server_port = 8080;
    record->session->connection.connection_kind = 1;
    record->session_state.request_timed_out = 1;
    HTWorkThread_svcThreadEndWork(HT_THREAD_WORKER, record);
    HTWorkThread_svcThreadStartWork(HT_THREAD_WORKER, record);
    EXPECT_EQ(record->server_port, 8080);
    EXPECT_EQ(record->session->keep_alive, -1);
    EXPECT_EQ(record->session_state.request_timed_out, 0);
    EXPECT_STREQ(HTWorkThread_typeName(11), "Divine thread");
    EXPECT_STREQ(HTWorkThread_typeName(13), "Unknown thread type 13");
}

TEST(ThreadRecord, ConfigurationRecordDefaults) {
    // Declared before the configuration is created, so the record is still alive when it is passed
    // to the delete call.
    ThreadRecord thread;
    HTLibraryConfig *config = HTLibraryConfig_new();
    EXPECT_EQ(config->version, 8201998);
    EXPECT_EQ(config->dns_ttl, 3600);
    EXPECT_EQ(config->listing_flags, 0x4061);
    EXPECT_EQ(config->max_socket_per_server, 10);
    EXPECT_EQ(config->request_body_limit, 10485760);
    EXPECT_TRUE(HTList_isEmptyF(config->icons));
    EXPECT_NE(config->icons, nullptr);
    HTLibraryConfig_delete(config, thread.get());
}

// The driver's trace, line by line, with addresses, thread ids and counts
// replaced by "N".
std::vector<std::string> normalised_trace(const std::string &log) {
    // Group 1 keeps the text before the number, so "thread 4711" becomes "thread N". Slot numbers
    // and "thread type 1" do not match and stay exact, which lets the comparison still check them.
    const std::regex numbers(R"((@|thread |\.\.\.\.\.\.\.\.\.\.\.\. |\(|free: )[0-9]+)");
    std::vector<std::string> lines;
    std::istringstream in(weblib_test::TraceBodies(log));
    std::string line;
    const std::regex counts(R"([0-9]+/[0-9]+ alloc/free)");
    while (std::getline(in, line))
        lines.push_back(std::regex_replace(std::regex_replace(line, numbers, "$1N"), counts, "N/N alloc/free"));
    return lines;
}

std::vector<std::string> expected_driver_trace() {
    std::vector<std::string> want = {"Initialized. DNS cache: 11 stripes, 319 cells, 2233 entries."};
    auto added = [&](const char *name, int slot) {
        want.push_back(std::string("Added....... thread-init functions for module \"") + name + "\" in slot " +
                       std::to_string(slot) + ".");
        // Four numeric lines follow for each module, even one such as HTList that has no init
        // function.
        for (int i = 0; i < 4; ++i) want.push_back("............ N");
    };
    added("HTVInit", 0);
    added("HTMemPool", 1);
    added("HTList", 2);
    want.push_back("List........ functions registered (slot 2)");
    added("HTPresentation", 3);
    want.push_back("List........ module initialized.");
    added("Cache agent config manager", 4);
    want.push_back("Not adding.. thread-init functions for module \"HTList\".");
    const char *modules[] = {"HTVInit", "HTMemPool", "HTList", "HTPresentation", "Cache agent config manager"};
    const bool has_create[] = {true, true, true, true, true};
    const bool has_init[] = {true, false, false, false, true};
    const bool has_uninit[] = {true, true, true, false, true};
    const bool has_destroy[] = {true, true, true, true, true};
    auto q = [](const char *name) { return std::string("\"") + name + "\""; };
    for (int s = 0; s < 5; ++s)
        want.push_back(has_create[s] ? "Create Fn... for module " + q(modules[s]) + " being called."
                                     : "Create Fn... not defined for module " + q(modules[s]) + ".");
    want.push_back("Create Fns.. done for thread N (thread type 1)");
    // Contexts open from the outside in, session and then request, with slots ascending. The
    // uninit loop below reverses both orders.
    for (const char *context : {"SESSION", "REQUEST"}) {
        for (int s = 0; s < 5; ++s)
            want.push_back(has_init[s] ? "Init Fn..... for module " + q(modules[s]) + " being called."
                                       : "Init Fn..... not defined for module " + q(modules[s]) + ".");
        want.push_back(std::string("Init Fns.... done for thread N (thread type 1) in context ") + context + ".");
    }
    want.push_back("Start-Work.. functions called for service-thread type Worker thread.");
    for (const char *context : {"REQUEST", "SESSION"}) {
        for (int s = 4; s >= 0; --s) {
            want.push_back(has_uninit[s] ? "Uninit Fn... for module " + q(modules[s]) + " (@N) being called."
                                         : "Uninit Fn... not defined for module " + q(modules[s]) + ".");
            // The list module reports its counts from inside its own uninit call, so the line
            // follows that call's announcement, and it does so for the session context alone.
            if (s == 2 && std::string(context) == "SESSION")
                want.push_back("List........ N/N alloc/free on this thread.");
        }
        want.push_back(std::string("Uninit Fns.. done for thread N (thread type 1) in context ") + context + ".");
    }
    want.push_back("End-Work.... functions called for service-thread type Worker thread.");
    for (int s = 4; s >= 0; --s)
        want.push_back(has_destroy[s] ? "Destroy Fn.. for module " + q(modules[s]) + " being called."
                                     : "Destroy Fn.. not defined for module " + q(modules[s]) + ".");
    want.push_back("Destroy Fns. done for thread N (thread type 1)");
    return want;
}

TEST(CDriver, StartsTheLibraryAndRunsAWorkerThroughItsModules) {
    rez_test::TempDir dir;
    const std::string log = dir.File("trace.log");
    const rez_test::ChildResult run = rez_test::RunChild({WEBLIB_C_DRIVER, log});
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The agent's 6 calls are one create, two inits, two uninits and one destroy, the init and
    // uninit pairs being one call for each of the two contexts.
    EXPECT_EQ(run.out,
              "agent slot 4\nlist slot 2\nmodules 5\nparsed http://h/a/z\nagent calls 6\n"
              "flags 1 host h:8080 path p?q fragment f address 10.1.2.3 port 8080\n"
              "catalogue default\nerror badredirect\n");
    const std::string text = rez_test::ReadWholeFile(log);
    std::istringstream raw(text);
    std::string line;
    // Checked on the raw text, because the expected lines carry no prefix and the comparison below
    // would not notice a malformed one.
    const std::regex prefix(R"(^\[0x[0-9a-f]+/\d{8,}\]: )");
    while (std::getline(raw, line)) EXPECT_TRUE(std::regex_search(line, prefix)) << line;
    EXPECT_EQ(normalised_trace(text), expected_driver_trace());
}

}  // namespace
