// The token table and session directories on a private host with real PAM
// (pam_unix and its account checks) and a clock the test moves.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>

#include <atomic>
#include <future>
#include <regex>

#include "session_fixture.h"
#include "admin/daemon/sessions/pam_auth.h"
#include "admin/daemon/sessions/session_hold.h"
#include "admin/daemon/sessions/token_directory.h"
#include "admin/daemon/sessions/user_account.h"

namespace drunamd_test {
namespace {

// The clock reads a member of this fixture. The base's TearDown deletes the table while that
// member still exists, so no sweep can read a clock that is gone.
class DrunamdTokenTable : public SessionHostTest {
protected:
    // A table the test sweeps itself, on the test's clock.
    void MakeTable(TokenTableOptions options = {}) {
        if (!options.clock) options.clock = [this] { return now_.load(); };
        // Replaces whatever period the caller gave; a test that wants the collector thread builds
        // its table directly.
        options.sweep_period = std::chrono::milliseconds(0);
        g.tokens = new ActiveTokens(sstring(g.token_directory.c_str()), std::move(options));
        ASSERT_TRUE(g.tokens->IsValid());
    }
    // The error starts at 99 so that the 0 afterwards is proof that a successful login writes it.
    sstring Login(const char* user, const char* password, const char* client = "127.0.0.2") {
        sstring token;
        unsigned long error = 99;
        EXPECT_TRUE(g.tokens->Authenticate(sstring(client), sstring(user), sstring(password), token, &error));
        EXPECT_EQ(error, 0u);
        return token;
    }
    // Put together by hand and not asked from the table, so it still names the directory after the
    // session is gone.
    std::string SessionDirectory(const sstring& token) { return g.token_directory + "/" + sstring(token).c_str(); }
    // Atomic because the collector thread reads the clock while the test moves it.
    std::atomic<std::int64_t> now_{1'700'000'000};
    const sstring client_{"127.0.0.2"};
};

TEST_F(DrunamdTokenTable, TokensAreRandomUpperHexEndingInZerosAndBoundToTheClient) {
    MakeTable();
    const sstring first = Login("alice", "alice-pw");
    const sstring second = Login("alice", "alice-pw");
    // 40 characters: 32 hexadecimal digits and then eight zeros.
    const std::regex shape("[0-9A-F]{32}00000000");
    EXPECT_TRUE(std::regex_match(sstring(first).c_str(), shape)) << sstring(first).c_str();
    EXPECT_TRUE(std::regex_match(sstring(second).c_str(), shape));
    // The test's clock does not move between the two logins, so the time alone could not make the
    // tokens differ.
    EXPECT_FALSE(first == second) << "two logins in the same second";
    EXPECT_TRUE(g.tokens->AreTokensValid(client_, first, false));
    EXPECT_FALSE(g.tokens->AreTokensValid(sstring("127.0.0.3"), first, false)) << "another client address";
    EXPECT_FALSE(g.tokens->AddRefTokens(sstring("127.0.0.3"), first));
    sstring altered(first);
    // An A becomes a B and anything else an A, so the token always changes and keeps its shape.
    altered[0] = altered[0] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(g.tokens->AreTokensValid(client_, altered, false));
    sstring lower(sstring(sstring(first).c_str()));
    // Adding 32 turns A to F, 65 to 70, into a to f; digits stay as they are.
    for (unsigned index = 0; index < lower.getLength(); ++index)
        if (lower[index] >= 'A' && lower[index] <= 'F') lower[index] = static_cast<unsigned short>(lower[index] + 32);
    // A token that happens to have no letters equals its lower-case form, and then there is
    // nothing to test.
    if (!(lower == first)) {
        EXPECT_FALSE(g.tokens->AreTokensValid(client_, lower, false)) << "case matters";
    }
    EXPECT_FALSE(g.tokens->AreTokensValid(client_, sstring(""), false));
}

TEST_F(DrunamdTokenTable, RefusedLoginsSayWhy) {
    MakeTable();
    // An expired account gets the same answer as a wrong password or an unknown user. Only the
    // empty name has a code of its own.
    const struct {
        const char* name;
        const char* user;
        const char* password;
        unsigned long error;
    } cases[] = {
        {"empty user name, PAM not asked", "", "x", ActiveTokens::AUTH_EMPTY_USER},
        {"wrong password", "alice", "wrong", ActiveTokens::AUTH_REFUSED},
        {"unknown user", "mallory", "x", ActiveTokens::AUTH_REFUSED},
        {"expired account with its right password", "expired", "old-pw", ActiveTokens::AUTH_REFUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sstring token;
        unsigned long error = 99;
        EXPECT_FALSE(g.tokens->Authenticate(client_, sstring(c.user), sstring(c.password), token, &error));
        EXPECT_EQ(error, c.error);
    }
    // An invalid table has to refuse even the right password, and its separate code keeps this
    // apart from a refusal by PAM.
    ActiveTokens invalid(sstring(""));
    sstring token;
    unsigned long error = 99;
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_FALSE(invalid.Authenticate(client_, sstring("alice"), sstring("alice-pw"), token, &error));
    EXPECT_EQ(error, ActiveTokens::AUTH_NO_TABLE);
}

TEST_F(DrunamdTokenTable, ExpiryCountsDownAndAnIdleSessionGoesAtTheSweepAfter300Seconds) {
    MakeTable();
    const sstring token = Login("alice", "alice-pw");
    ASSERT_NE(Main_GetFullTokenDirectory(client_, token).getLength(), 0u);
    EXPECT_EQ(g.tokens->GetTokenExpiry(client_, token), 300u);
    // 300 less 10 leaves 290. Asking for the expiry does not itself count as use, or the answer
    // would be 300 again.
    now_ += 10;
    EXPECT_EQ(g.tokens->GetTokenExpiry(client_, token), 290u);
    // The last argument decides whether the check counts as use and restarts the count.
    EXPECT_TRUE(g.tokens->AreTokensValid(client_, token, true));
    EXPECT_EQ(g.tokens->GetTokenExpiry(client_, token), 300u) << "a refreshing check starts the count again";
    // The expiry reaches 0 at 300 idle seconds, but the sweep removes a session only beyond that.
    // At 300 it stays, at 301 it goes.
    now_ += 300;
    EXPECT_EQ(g.tokens->GetTokenExpiry(client_, token), 0u);
    g.tokens->Sweep();
    // Checked without a refresh; otherwise the one second added below would be the whole idle time
    // and the session would stay.
    EXPECT_TRUE(g.tokens->AreTokensValid(client_, token, false)) << "300 idle seconds are not yet too many";
    EXPECT_TRUE(Exists(SessionDirectory(token)));
    now_ += 1;
    g.tokens->Sweep();
    EXPECT_FALSE(g.tokens->AreTokensValid(client_, token, false));
    EXPECT_FALSE(Exists(SessionDirectory(token))) << "its directory goes with it";
}

TEST_F(DrunamdTokenTable, CollectorThreadSweepsOnItsOwn) {
    // Built without MakeTable, which would set the sweep period to 0.
    TokenTableOptions options;
    options.clock = [this] { return now_.load(); };
    options.sweep_period = std::chrono::milliseconds(20);
    g.tokens = new ActiveTokens(sstring(g.token_directory.c_str()), std::move(options));
    ASSERT_TRUE(g.tokens->IsValid());
    const sstring token = Login("alice", "alice-pw");
    ASSERT_NE(Main_GetFullTokenDirectory(client_, token).getLength(), 0u);
    // The watch has to be in place before the clock moves. Once 301 seconds have passed, the
    // collector may remove the directory at any moment, and a watch added later could find
    // nothing.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, SessionDirectory(token).c_str(), IN_DELETE_SELF), 0);
    now_ += 301;
    pollfd entry{watch, POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 10000), 1) << "the collector removed the idle session's directory";
    ::close(watch);
    // The entry must be gone from the table as well, not just the directory from the disk.
    EXPECT_FALSE(g.tokens->AreTokensValid(client_, token, false));
}

TEST_F(DrunamdTokenTable, SessionsInUseAreHiddenAtOnceAndFreedWithTheirLastReference) {
    MakeTable();
    // Expired by the collector while a request holds it.
    const sstring expiring = Login("alice", "alice-pw");
    ASSERT_NE(Main_GetFullTokenDirectory(client_, expiring).getLength(), 0u);
    ASSERT_TRUE(g.tokens->AddRefTokens(client_, expiring));
    // Logged out while a request holds it.
    const sstring logged_out = Login("alice", "alice-pw");
    ASSERT_NE(Main_GetFullTokenDirectory(client_, logged_out).getLength(), 0u);
    // Two references here against one above, to show that the first release does not free the
    // session.
    ASSERT_TRUE(g.tokens->AddRefTokens(client_, logged_out));
    ASSERT_TRUE(g.tokens->AddRefTokens(client_, logged_out));
    // The logged-out session is hidden by the logout, the other by the sweep 301 seconds later.
    // From there on both must behave alike.
    g.tokens->KillTokens(client_, logged_out);
    now_ += 301;
    g.tokens->Sweep();
    for (const sstring* token : {&expiring, &logged_out}) {
        // A refreshing check must not bring a hidden session back.
        EXPECT_FALSE(g.tokens->AreTokensValid(client_, *token, true));
        EXPECT_FALSE(g.tokens->AddRefTokens(client_, *token));
        EXPECT_EQ(g.tokens->GetTokenExpiry(client_, *token), 0u);
        EXPECT_EQ(g.tokens->GetTokenOwner(client_, *token).getLength(), 0u);
        EXPECT_TRUE(Exists(SessionDirectory(*token))) << "the running request still works in it";
    }
    // The result is false even for a release that takes effect on a hidden session. What the
    // release did can therefore only be seen from the directory.
    EXPECT_FALSE(g.tokens->ReleaseRefTokens(client_, expiring));
    EXPECT_FALSE(Exists(SessionDirectory(expiring)));
    EXPECT_FALSE(g.tokens->ReleaseRefTokens(client_, logged_out));
    EXPECT_TRUE(Exists(SessionDirectory(logged_out))) << "one reference is still held";
    EXPECT_FALSE(g.tokens->ReleaseRefTokens(client_, logged_out));
    EXPECT_FALSE(Exists(SessionDirectory(logged_out)));
    EXPECT_FALSE(g.tokens->ReleaseRefTokens(client_, logged_out)) << "nothing is left to release";
}

TEST_F(DrunamdTokenTable, AHoldKeepsALoggedOutSessionUntilItEndsAndRefreshesOnlyWhenAsked) {
    MakeTable();
    const sstring token = Login("alice", "alice-pw");
    ASSERT_NE(Main_GetFullTokenDirectory(client_, token).getLength(), 0u);
    // A hold is refused for the wrong client just as a plain check is, and Take also copes with a
    // null table.
    EXPECT_FALSE(SessionHold::Take(g.tokens, sstring("127.0.0.3"), token, SessionHold::Refresh::Yes))
        << "another client address";
    EXPECT_FALSE(SessionHold::Take(nullptr, client_, token, SessionHold::Refresh::Yes)) << "no table";
    now_ += 10;
    {
        // The hold lasts to the end of this block and gives its reference back there, before the
        // next one is taken.
        const auto looking = SessionHold::Take(g.tokens, client_, token, SessionHold::Refresh::No);
        ASSERT_TRUE(looking);
        EXPECT_EQ(g.tokens->GetTokenExpiry(client_, token), 290u) << "a look at the session is no use of it";
    }
    {
        std::optional<SessionHold> hold = SessionHold::Take(g.tokens, client_, token, SessionHold::Refresh::Yes);
        ASSERT_TRUE(hold);
        EXPECT_EQ(g.tokens->GetTokenExpiry(client_, token), 300u);
        // The reference moves with the hold. Resetting the emptied one must not release it, or the
        // logout below would find the session unused and remove its directory at once.
        const SessionHold moved(std::move(*hold));
        hold.reset();
        g.tokens->KillTokens(client_, token);
        EXPECT_FALSE(SessionHold::Take(g.tokens, client_, token, SessionHold::Refresh::Yes)) << "gone for new holds";
        EXPECT_TRUE(Exists(SessionDirectory(token))) << "the moved hold still references it";
    }
    // The logout came first, but the directory goes only when the moved hold ends with the block
    // above.
    EXPECT_FALSE(Exists(SessionDirectory(token))) << "freed with the last hold";
}

TEST_F(DrunamdTokenTable, LogoutWithoutReferencesRemovesTheSessionAndItsDirectory) {
    MakeTable();
    const sstring token = Login("alice", "alice-pw");
    ASSERT_NE(Main_GetFullTokenDirectory(client_, token).getLength(), 0u);
    // The token alone is not enough to end a session; the address has to match too.
    g.tokens->KillTokens(sstring("127.0.0.3"), token);
    EXPECT_TRUE(g.tokens->AreTokensValid(client_, token, false)) << "a logout from another address is ignored";
    g.tokens->KillTokens(client_, token);
    EXPECT_FALSE(g.tokens->AreTokensValid(client_, token, false));
    EXPECT_FALSE(Exists(SessionDirectory(token)));
}

TEST_F(DrunamdTokenTable, SessionDirectoryBelongsToTheUser) {
    MakeTable();
    const sstring token = Login("alice", "alice-pw");
    const sstring path = Main_GetFullTokenDirectory(client_, token);
    // The path handed out ends in a slash, which the hand-made one lacks.
    EXPECT_EQ(std::string(sstring(path).c_str()), SessionDirectory(token) + "/");
    struct stat status{};
    ASSERT_EQ(::lstat(SessionDirectory(token).c_str(), &status), 0);
    const auto alice = LookupAccount("alice", false);
    ASSERT_TRUE(alice);
    EXPECT_EQ(status.st_uid, alice->uid);
    EXPECT_EQ(status.st_gid, alice->gid);
    // The mask 07777 keeps the set-id and sticky bits in the comparison, so 0700 also means that
    // none of them is set.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(g.token_directory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u) << "the token directory is root's alone";
    // For an address and token without a session the path is empty, which is what the other tests
    // check against.
    EXPECT_EQ(Main_GetFullTokenDirectory(sstring("127.0.0.3"), sstring("00")).getLength(), 0u);
}

TEST_F(DrunamdTokenTable, AdministratorsAreRootAndMembersOfRootsPrimaryGroup) {
    MakeTable();
    // Root counts by itself, and rootgroup through its primary group. Alice has neither, and a
    // token that no login gave out belongs to nobody.
    EXPECT_TRUE(g.tokens->IsUserAdmin(client_, Login("root", "root-pw")));
    EXPECT_TRUE(g.tokens->IsUserAdmin(client_, Login("rootgroup", "rg-pw")));
    EXPECT_FALSE(g.tokens->IsUserAdmin(client_, Login("alice", "alice-pw")));
    EXPECT_FALSE(g.tokens->IsUserAdmin(client_, sstring("00000000000000000000000000000000000000000")));
}

TEST_F(DrunamdTokenTable, ALoginWaitingForPamStallsNoOtherSession) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> slow_started{false};
    TokenTableOptions options;
    // Stands in for the password check: the user "slow" waits inside it until the test lets go,
    // and everyone else is passed on to PAM as usual.
    options.authenticate = [&](const sstring& user, const sstring& password, const std::string& client) {
        if (sstring(user) == sstring("slow")) {
            slow_started = true;
            released.wait();
            return false;
        }
        return Auth_Authenticate(user, password, client);
    };
    MakeTable(std::move(options));
    // Alice logs in before the slow login starts, so that there is a session to check while it
    // waits.
    const sstring token = Login("alice", "alice-pw");
    auto slow = std::async(std::launch::async, [&] {
        sstring unused;
        unsigned long error = 0;
        return g.tokens->Authenticate(client_, sstring("slow"), sstring("x"), unused, &error);
    });
    while (!slow_started) std::this_thread::yield();
    // Started only after slow_started is set, so the other login is already inside its password
    // check. If that login held the table's lock, this check could not finish within the five
    // seconds.
    auto check = std::async(std::launch::async, [&] { return g.tokens->AreTokensValid(client_, token, true); });
    EXPECT_EQ(check.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the table lock was free";
    EXPECT_TRUE(check.get());
    // The slow login has to be let go before its result is fetched, or the get below would wait
    // for ever.
    release.set_value();
    EXPECT_FALSE(slow.get());
}

TEST_F(DrunamdTokenTable, CleaningRemovesPlantedLinksButNeverTheirTargets) {
    // Outside the token directory: what a user's links point at.
    ASSERT_EQ(::mkdir("/tmp/precious", 0755), 0);
    rez_test::WriteWholeFile("/tmp/precious/file", "keep");
    // Leftovers of an earlier run, a user's tree with links, and a mount that cannot go.
    const std::string tokens = g.token_directory;
    // The token directory is made here, before the table, because the leftovers must be in place
    // when MakeTable's table cleans up.
    ASSERT_EQ(::mkdir(tokens.c_str(), 0700), 0);
    const std::string session = tokens + "/LEFTOVER";
    ASSERT_EQ(::mkdir(session.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((session + "/deep").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((session + "/deep/deeper").c_str(), 0700), 0);
    // A file two directories down makes the cleaning go through the whole tree, since a directory
    // must be empty before it can be removed.
    rez_test::WriteWholeFile(session + "/deep/deeper/f", "x");
    ASSERT_EQ(::symlink("/tmp/precious", (session + "/dir-link").c_str()), 0);
    ASSERT_EQ(::symlink("/tmp/precious/file", (session + "/deep/file-link").c_str()), 0);
    ASSERT_EQ(::mkdir((tokens + "/busy").c_str(), 0700), 0);
    // A mount point cannot be removed while it is mounted. This gives the one entry that the
    // cleaning has to leave and report; the mount is detached at the end of the test.
    ASSERT_EQ(::mount("tmpfs", (tokens + "/busy").c_str(), "tmpfs", 0, nullptr), 0);

    // The table must be valid although one entry stays behind.
    MakeTable();
    EXPECT_FALSE(Exists(session));
    // A cleaner that followed dir-link would have emptied the directory behind it, so the file's
    // content is checked and not just the link's absence.
    EXPECT_EQ(rez_test::ReadWholeFile("/tmp/precious/file"), "keep");
    EXPECT_TRUE(Exists("/tmp/precious"));
    // The count is 1, for the mount alone: the whole LEFTOVER tree went.
    EXPECT_NE(Log().find("There were 1 entries below " + tokens +
                         "/ that could not be removed, please remove them after the daemon is shut down."),
              std::string::npos)
        << Log();

    // A session directory that its user turned into a trap before logout.
    const sstring token = Login("alice", "alice-pw");
    ASSERT_NE(Main_GetFullTokenDirectory(client_, token).getLength(), 0u);
    // The same must hold for the removal at logout, which is a separate occasion from the cleaning
    // at the start.
    ASSERT_EQ(::symlink("/tmp/precious", (SessionDirectory(token) + "/trap").c_str()), 0);
    g.tokens->KillTokens(client_, token);
    EXPECT_FALSE(Exists(SessionDirectory(token)));
    EXPECT_EQ(rez_test::ReadWholeFile("/tmp/precious/file"), "keep");
    ::umount2((tokens + "/busy").c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace drunamd_test
