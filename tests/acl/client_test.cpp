// The client side in process: slot choice, the time-out lists on a clock the test
// sets, URL extraction growth, the binding file, and acladmin's command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "acl/client/acladmin_options.h"
#include "acl/client/connection_pool.h"
#include "acl/client/daemon_control.h"
#include "acl/client/plugin_variables.h"
#include "acl/client/timeout_table.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

using namespace acl;
using namespace rez_test;
using namespace std::chrono_literals;

// The proxy's extraction call, played by the test: ORIGINAL_URL is a URL of the
// length the test sets; "too small" (6) whenever it does not fit, like the proxy.
namespace {
std::size_t g_url_length = 0;
std::vector<unsigned long> g_buffer_sizes;
}  // namespace

// Defined here with C linkage so that the client code under test links against it in place of the
// proxy's own function. The result travels through rc, and on "too small" the length is set to the
// size that would fit.
extern "C" void HTXTRACT(void*, const char* name, unsigned long* name_length, char* buffer,
                         unsigned long* buffer_length, long* rc) {
    // The name comes with an explicit length, so the string is built from that and not from a
    // terminator.
    if (std::string(name, *name_length) != "ORIGINAL_URL") {
        *rc = 3;
        return;
    }
    g_buffer_sizes.push_back(*buffer_length);
    // Equal length is already too small because the closing NUL needs a byte: a buffer of 508
    // takes a URL of 507 characters, while 508 characters ask for 509.
    if (g_url_length >= *buffer_length) {
        *buffer_length = g_url_length + 1;
        *rc = 6;
        return;
    }
    std::memset(buffer, 'u', g_url_length);
    buffer[g_url_length] = '\0';
    *buffer_length = g_url_length;
    *rc = 0;
}

namespace {
// Each HTSET call in order, as name and value. It lives as long as the program, so a test clears
// it before counting.
std::vector<std::pair<std::string, std::string>> g_set;
}  // namespace

extern "C" void HTSET(void*, const char* name, unsigned long* name_length, const char* value,
                      unsigned long* value_length, long* rc) {
    g_set.emplace_back(std::string(name, *name_length), std::string(value, *value_length));
    *rc = 0;
}

namespace {

// Runs the real parser and verifier instead of filling PacConf by hand, so the server order is the
// one the client would see. EXPECT is used because ASSERT needs a function that returns void.
PacConf two_servers() {
    PacConf conf;
    EXPECT_EQ(paczal_process_stanzas("[PAC_MAN_SERVER]\nhostname:127.0.0.1\nport:1001\n"
                                     "[PAC_MAN_SERVER]\nhostname:127.0.0.1\nport:1002\n",
                                     conf),
              0);
    EXPECT_EQ(pac_server_list_verify(conf), 0);
    return conf;
}

// Sets only the flag and opens no socket, which is enough for tests that choose slots without
// sending anything.
void connect_all(PacZalPool& pool) {
    for (auto& server : pool.servers)
        for (PacZalSocBind& slot : server->slots) slot.connected = true;
}

}  // namespace

TEST(PacZalPool, ConsecutiveChoicesAlternateServersAndRotateSlots) {
    auto pool = paczal_make_pool(two_servers());
    ASSERT_EQ(pool->servers.size(), 2u);
    EXPECT_EQ(pool->servers[0]->port, 1002);  // the last stanza first
    SlotChoice choice;
    EXPECT_EQ(paczal_connect_to_acld(*pool, choice), 1) << "nothing is connected yet";
    connect_all(*pool);
    std::vector<int> ports;
    std::set<PacZalSocBind*> taken;
    // A successful choice leaves its slot busy and nothing is released inside the loop, so this
    // many rounds must use up each slot of both servers exactly once.
    for (int i = 0; i < 2 * kSlotsPerServer; ++i) {
        ASSERT_EQ(paczal_connect_to_acld(*pool, choice), 0);
        ports.push_back(choice.server->port);
        EXPECT_TRUE(choice.slot->busy);
        taken.insert(choice.slot);
    }
    EXPECT_EQ(taken.size(), 2u * kSlotsPerServer) << "every slot once before any twice";
    // Neighbouring choices must differ in port, which shows that load alternates between the two
    // servers instead of filling one first.
    for (std::size_t i = 0; i + 1 < ports.size(); ++i) EXPECT_NE(ports[i], ports[i + 1]) << i;
    EXPECT_EQ(paczal_connect_to_acld(*pool, choice), 1) << "all busy";
    paczal_release_slot(pool->servers[1]->slots[3]);
    // The search looks at one slot per server and pass; the free one is found once the
    // rotation index reaches it.
    int found = 0;
    // One call may miss the free slot and return 1, so the loop allows as many calls as there are
    // slots in total before it counts as lost.
    for (int i = 0; i < 2 * kSlotsPerServer && found == 0; ++i)
        if (paczal_connect_to_acld(*pool, choice) == 0) found = 1;
    ASSERT_EQ(found, 1);
    EXPECT_EQ(choice.slot, &pool->servers[1]->slots[3]);
}

TEST(PacZalPool, SlotsThatAreBusyUnusableOrNotConnectedAreSkipped) {
    auto pool = paczal_make_pool(two_servers());
    connect_all(*pool);
    // On server 0 the odd slots are unusable and slots 0, 4 and so on are busy, which leaves 2 and
    // 6. Server 1 has no connected slot at all.
    for (int i = 0; i < kSlotsPerServer; ++i) {
        pool->servers[0]->slots[i].usable = i % 2 == 0;
        pool->servers[0]->slots[i].busy = i % 4 == 0;
        pool->servers[1]->slots[i].connected = false;
    }
    std::set<PacZalSocBind*> taken;
    SlotChoice choice;
    // Calls that find nothing are expected here, since chosen slots stay busy. The 40 rounds give
    // the rotation time to pass each slot several times, so a wrongly accepted one would show up
    // in the set.
    for (int i = 0; i < 40; ++i)
        if (paczal_connect_to_acld(*pool, choice) == 0) taken.insert(choice.slot);
    std::set<PacZalSocBind*> expected = {&pool->servers[0]->slots[2], &pool->servers[0]->slots[6]};
    EXPECT_EQ(taken, expected);
}

namespace {

// A connected pair of real sockets, closed when the test ends. The table gets one end, so the
// effect of a cut can be observed with recv.
struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

}  // namespace

TEST(PacZalTimeoutTable, CutsWaitsThatReachTheTimeOutOldestFirst) {
    PacZalTimeoutTable table;
    // The limit is 5 seconds and the clock starts at 1000. The table reads no system time here:
    // sweep moves the clock, and on() stamps a slot with the latest value.
    table.init(5, 1000);
    SocketPair a, b;
    PacZalSocBind first, second;
    first.socket = a.fds[0];
    second.socket = b.fds[0];
    table.on(&first);
    EXPECT_EQ(first.io_start.load(), 1000) << "the clock set at init, not 0";
    // Moves the clock on without cutting anything, so the second slot starts at 1002, two seconds
    // after the first.
    table.sweep(1002);
    table.on(&second);
    EXPECT_EQ(table.waiting(), 2);
    EXPECT_EQ(table.sweep(1004), 0);
    // The first slot has now waited 1005 - 1000 = 5 seconds, which reaches the limit; the second
    // has waited 3 and stays. One second earlier the first had waited 4 and was left alone.
    EXPECT_EQ(table.sweep(1005), 1);
    EXPECT_TRUE(first.timed_out);
    EXPECT_EQ(first.io_start.load(), 0);
    char byte;
    EXPECT_EQ(::recv(a.fds[0], &byte, 1, 0), 0) << "a cut socket ends the waiting receive";
    EXPECT_FALSE(second.timed_out);
    // Once taken off, a slot must never be cut, however late the next sweep comes. The count falls
    // to 0 because the sweep had already removed the first slot.
    table.off(&second);
    EXPECT_EQ(table.waiting(), 0);
    EXPECT_EQ(table.sweep(2000), 0);
    EXPECT_FALSE(second.timed_out);
}

TEST(PacZalTimeoutTable, SlotsSharingAListAndTheSwitchOff) {
    PacZalTimeoutTable table;
    table.init(3, 100);
    // Sockets 17 apart share a list; taking the middle one off keeps the others linked.
    PacZalSocBind slots[3];
    // Gives 1000, 1017 and 1034. The test never opens these descriptors; only the linking, the
    // count and the flags matter here.
    for (int i = 0; i < 3; ++i) slots[i].socket = 1000 + 17 * i;
    for (auto& slot : slots) table.on(&slot);
    table.off(&slots[1]);
    EXPECT_EQ(table.waiting(), 2);
    EXPECT_EQ(table.sweep(103), 2);
    EXPECT_TRUE(slots[0].timed_out);
    EXPECT_FALSE(slots[1].timed_out);
    EXPECT_TRUE(slots[2].timed_out);

    PacZalSocBind none;
    // A slot without a socket and a null pointer are both ignored, so callers need not check
    // before they call on().
    table.on(&none);  // socket -1
    table.on(nullptr);
    EXPECT_EQ(table.waiting(), 0);

    table.init(0, 200);
    table.on(&slots[0]);
    EXPECT_EQ(table.waiting(), 0) << "0 turns the time-outs off";
    // The setting left by the previous init is 0, so that is what a negative value keeps.
    table.init(-1, 300);
    EXPECT_EQ(table.seconds(), 0) << "a negative value keeps the setting";
}

TEST(PacExtractUrl, TheBufferDoublesUpTo262144Bytes) {
    // Sizes offered are 4 below a power of two: 508, 1020, 2044 and so on up to 262140, ten in
    // all. A URL of 5000 characters passes over 508, 1020, 2044 and 4092 and fits 8188, the fifth.
    // At 262140 characters even the last buffer lacks room for the NUL, so code 6 reaches the
    // caller.
    const struct {
        std::size_t length;
        long rc;
        std::size_t tries;
    } cases[] = {{10, 0, 1}, {507, 0, 1}, {508, 0, 2}, {5000, 0, 5}, {262139, 0, 10}, {262140, 6, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        g_url_length = c.length;
        g_buffer_sizes.clear();
        std::string url;
        EXPECT_EQ(pac_extract_url(nullptr, url), c.rc);
        EXPECT_EQ(g_buffer_sizes.size(), c.tries);
        EXPECT_EQ(g_buffer_sizes.front(), 508u);
        if (c.rc == 0) {
            EXPECT_EQ(url, std::string(c.length, 'u'));
        }
    }
    EXPECT_EQ(g_buffer_sizes.back(), 262144u - 4);
}

// The framework builds a new fixture for each test, so each one starts with an empty folder and no
// binding file.
class BindingFile : public ::testing::Test {
protected:
    std::string path() const { return dir_.File("bindingFile"); }
    TempDir dir_;
};

TEST_F(BindingFile, ReadsThePidAfterMypid) {
    pid_t pid = 0;
    EXPECT_EQ(read_bindingFile(path(), pid), 0) << "no file";
    // The pid variable is shared by all cases, so a 0 after the 77 case shows that the reader
    // clears it when it finds nothing. A negative number is refused, which matters because kill()
    // takes one as a process group; so are trailing letters and a value beyond 32 bits.
    const struct {
        const char* text;
        int found;
        pid_t pid;
    } cases[] = {
        {"COMPLETE: \nmypid:4321\n", 1, 4321}, {"mypid:77", 1, 77},   {"COMPLETE: \n", 0, 0},
        {"mypid:-5\n", 0, 0},                  {"mypid:12ab\n", 0, 0}, {"mypid:99999999999\n", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteWholeFile(path(), c.text);
        EXPECT_EQ(read_bindingFile(path(), pid), c.found);
        EXPECT_EQ(pid, c.pid);
    }
}

TEST_F(BindingFile, KillSignalsOnlyTheDaemonProgram) {
    // A harmless process whose pid stands in the file, as happens when the system reuses the pid
    // of a daemon that has ended.
    const pid_t bystander = StartChild({"sleep", "300"});
    ASSERT_GT(bystander, 0);
    WriteWholeFile(path(), "COMPLETE: \nmypid:" + std::to_string(bystander) + "\n");
    EXPECT_EQ(kill_acld(path()), -1) << "sleep is not the daemon program";
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_EQ(WaitChild(bystander, 200ms), -1) << "still running";

    // The same process counts as the daemon when its program is the one named.
    char exe[4096] = {};
    // readlink adds no terminator; the zeroed array and the one byte held back provide it. The
    // link gives the program's real path, which may differ from the name it was started by.
    ASSERT_GT(::readlink(("/proc/" + std::to_string(bystander) + "/exe").c_str(), exe, sizeof exe - 1), 0);
    WriteWholeFile(path(), "mypid:" + std::to_string(bystander) + "\n");
    EXPECT_EQ(kill_acld(path(), exe), 0);
    // A child ended by a signal is reported as 128 plus the signal number, so this proves that
    // SIGTERM ended it and not its own exit.
    EXPECT_EQ(WaitChild(bystander, 60s), 128 + SIGTERM);
    EXPECT_FALSE(std::filesystem::exists(path()));

    // A pid that no longer runs: nothing is signalled, the file still goes.
    WriteWholeFile(path(), "mypid:" + std::to_string(bystander) + "\n");
    EXPECT_EQ(kill_acld(path(), exe), -1);
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_EQ(kill_acld(path()), 0) << "no file, nothing to stop";
}

TEST_F(BindingFile, TheWaitEndsOnAStatusLineAndFailsWithout) {
    const BindingWait quick{3, 3, 10};
    // A file that holds a pid but no status line fails just like one that says ERROR, with -1 and
    // 48. Only a file that never appears gives 2 and 37.
    const struct {
        const char* name;
        const char* text;  // null: no file
        int result;
        int code;
    } cases[] = {
        {"complete", "COMPLETE: \nmypid:1\n", 0, 0},
        {"error", "ERROR: \nmypid:1\n", -1, 48},
        {"no status line", "mypid:1\n", -1, 48},
        {"never there", nullptr, 2, 37},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case wrote; otherwise the last case would find an old file.
        std::filesystem::remove(path());
        if (c.text != nullptr) WriteWholeFile(path(), c.text);
        // Starts at a value no case expects, so the check also proves that the code is written,
        // even on success.
        int code = -7;
        EXPECT_EQ(waitForacldInit(path(), code, quick), c.result);
        EXPECT_EQ(code, c.code);
    }
}

TEST_F(BindingFile, AProgramThatCannotRunEndsItsChild) {
    int code = -7;
    // With no program to run, nobody writes the binding file, so the result matches the "never
    // there" case above.
    EXPECT_EQ(start_acld(dir_.File("missing-program"), dir_.path(), dir_.path(), path(), code, BindingWait{2, 2, 10}),
              2);
    EXPECT_EQ(code, 37);
}

TEST(AcladminOptions, ParsesItsCommandLine) {
    // Usage stays on unless -r or a valid -s is given, so -v or -d alone still ends in the usage
    // text. Switches accept either case and a slash, but the letter after -s must be lower case.
    // Cache 1 is the credential cache, 2 the policy cache, and 5 the default debug level.
    const struct {
        std::vector<std::string> arguments;
        bool usage;
        bool reconfigure;
        int cache;
        bool version;
        std::string debug;
    } cases[] = {
        {{}, true, false, 0, false, "5"},
        {{"-s", "c"}, false, false, 1, false, "5"},
        {{"-S", "p"}, false, false, 2, false, "5"},
        {{"/s", "p"}, false, false, 2, false, "5"},
        {{"-s", "P"}, true, false, 0, false, "5"},
        {{"-s"}, true, false, 0, false, "5"},
        {{"-r"}, false, true, 0, false, "5"},
        {{"-R", "-d", "8"}, false, true, 0, false, "8"},
        {{"-r", "-s", "c"}, false, true, 1, false, "5"},
        {{"-v"}, true, false, 0, true, "5"},
        {{"-v", "-r"}, false, true, 0, true, "5"},
        {{"-x"}, true, false, 0, false, "5"},
        {{"r"}, true, false, 0, false, "5"},
        {{"-d", "3"}, true, false, 0, false, "3"},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& argument : c.arguments) name += argument + " ";
        SCOPED_TRACE(name);
        const AcladminOptions options = acladmin_parse_options(c.arguments);
        EXPECT_EQ(options.usage, c.usage);
        // When at most one argument leads to usage, the other fields are not compared;
        // two-argument cases such as -d 3 go on.
        if (c.usage && c.arguments.size() <= 1) continue;
        EXPECT_EQ(options.reconfigure, c.reconfigure);
        EXPECT_EQ(options.cache, c.cache);
        EXPECT_EQ(options.version, c.version);
        EXPECT_EQ(options.debug_level, c.debug);
    }
    EXPECT_EQ(acladmin_version_line(), "\nPac 10/08/2001  Version: 02.41A\n\n");
    EXPECT_EQ(acladmin_usage_text("acladmin"),
              "\nUsage:\n\n\tacladmin  -r | -s [c p]\n\n\tWhere: \n\n\t\t-r \t\t- reconfig acld server\n"
              "\t\t-s [args] \t- gather stats  args:  c=cred cache  p=policy cache\n");
}

TEST(PacZalQos, GroupValuesGoOutWithTheirLengths) {
    // Only the first value of each DN is sent, whatever its attribute name, and it ends at a comma
    // or a tab: "staff", "b" and "c".
    const auto text = paczal_auth_set_qos_string({"cn=staff,ou=groups,dc=x", "cn=b\tmore", "ou=c"}, 1024);
    ASSERT_TRUE(text.has_value());
    // The literals are split because b and c are hex digits: "\x01b" would be the single byte
    // 0x1b. The total is 6 + 2 + 2 = 10 bytes.
    EXPECT_EQ(*text, std::string("\x05" "staff" "\x01" "b" "\x01" "c", 10));
    EXPECT_FALSE(paczal_auth_set_qos_string({"cn=,ou=x"}, 1024).has_value()) << "an empty value";
    // The 40 letters and their length byte make 41, one more than the limit allows.
    EXPECT_FALSE(paczal_auth_set_qos_string({"cn=" + std::string(40, 'g')}, 40).has_value()) << "beyond the limit";

    g_set.clear();
    paczal_auth_set_qos_info(nullptr, 0, {"cn=staff"}, "alice");
    EXPECT_TRUE(g_set.empty()) << "QoS off";
    paczal_auth_set_qos_info(nullptr, 1, {"cn=staff"}, "alice");
    ASSERT_EQ(g_set.size(), 2u);
    EXPECT_EQ(g_set[0], (std::pair<std::string, std::string>{"QOSUSER", "alice"}));
    // The length 7 takes in the literal's closing NUL: one length byte, five letters and the
    // terminator. The user name is passed without one.
    EXPECT_EQ(g_set[1], (std::pair<std::string, std::string>{"QOSGROUP", std::string("\x05" "staff", 7)}));
}
