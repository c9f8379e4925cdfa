/*
 * Keeps login sessions in a list guarded by lock_, tied to a token and a client address.
 * Authenticate adds a record once the throttle and the login check have let the user in; later
 * calls find it through Find. A referenced session that is logged out or idle too long is only
 * marked killed, and the last ReleaseRefTokens removes it with its directory; an unreferenced one
 * goes at once. The collector thread runs Sweep while holding collector_lock_, so the lock order
 * is collector_lock_, then lock_.
 */
#include "admin/daemon/sessions/active_tokens.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>

#include "admin/daemon/net/base_socket.h"
#include "admin/daemon/net/network_mangle.h"
#include "admin/daemon/sessions/pam_auth.h"
#include "admin/daemon/sessions/session_hold.h"
#include "admin/daemon/sessions/token_directory.h"
#include "admin/daemon/sessions/user_account.h"
#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/daemon_state.h"
#include "admin/daemon/startup/log_text.h"
#include "runtime/core/unique_fd.h"

namespace {

constexpr std::size_t kRandomTokenBytes = 16;
// Two digits for each of the kRandomTokenBytes + 4 bytes: 2 * 20 = 40. SameToken rejects other
// lengths, so the two constants must change together.
constexpr std::size_t kTokenDigits = 40;

std::int64_t SystemClock() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Equal texts of the token's length, compared without an early exit.
bool SameToken(const std::string& stored, const std::string& presented) {
    if (stored.size() != kTokenDigits || presented.size() != kTokenDigits) return false;
    unsigned char difference = 0;
    for (std::size_t index = 0; index < kTokenDigits; ++index)
        difference |= static_cast<unsigned char>(stored[index] ^ presented[index]);
    return difference == 0;
}

std::string Text(const sstring& text) { return sstring(text).c_str(); }

}  // namespace

std::string createTokenString() {
    unsigned char bytes[kRandomTokenBytes + 4] = {};
    std::size_t have = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until all 16 are there. Another failure gives an empty string, which callers must check.
    while (have < kRandomTokenBytes) {
        const ssize_t got = ::getrandom(bytes + have, kRandomTokenBytes - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        have += static_cast<std::size_t>(got);
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string token;
    token.reserve(kTokenDigits);
    for (unsigned char byte : bytes) {
        // High half first: 0xA7 becomes "A7".
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0x0F];
    }
    explicit_bzero(bytes, sizeof bytes);
    return token;
}

ActiveTokens::ActiveTokens(sstring directory) : ActiveTokens(std::move(directory), TokenTableOptions{}) {}

// valid_ is set last: after an early return Authenticate refuses every login and the destructor
// leaves the directory alone. throttle_ reads options_, so options_ must stay declared before it.
ActiveTokens::ActiveTokens(sstring directory, TokenTableOptions options)
    : options_(std::move(options)), throttle_(options_.attempts_per_address, options_.failure_delay) {
    if (!options_.clock) options_.clock = SystemClock;
    if (!options_.authenticate) options_.authenticate = Auth_Authenticate;
    directory_ = directory.c_str();
    // An empty path stays empty and is refused by isTokenDirOk; with a slash added it would name
    // the root directory, whose contents would then be removed.
    if (!directory_.empty() && directory_.back() != '/') directory_ += '/';
    if (!isTokenDirOk(directory_)) return;
    if (options_.sweep_period.count() > 0) {
        try {
            // Started after directory_, the clock and the login check are settled, because the
            // thread uses this object at once.
            collector_ = std::thread([this] { CollectorLoop(); });
        } catch (const std::system_error&) {
            return;
        }
    }
    valid_ = true;
}

// The collector must have ended before the records and the directory go, since Sweep uses both.
ActiveTokens::~ActiveTokens() {
    {
        // Released again before join(): the collector needs this lock to wake up and see stop_.
        std::lock_guard guard(collector_lock_);
        stop_ = true;
    }
    collector_wake_.notify_all();
    if (collector_.joinable()) collector_.join();
    {
        std::lock_guard guard(lock_);
        records_.clear();
    }
    if (valid_) cleanTokenDir(directory_, nullptr, false);
}

void ActiveTokens::CollectorLoop() {
    std::unique_lock guard(collector_lock_);
    for (;;) {
        // The wait gives up collector_lock_ while it sleeps. Testing stop_ also catches a stop
        // requested during a sweep, when no one was waiting for the notification.
        if (collector_wake_.wait_for(guard, options_.sweep_period, [this] { return stop_; })) return;
        Sweep();
    }
}

// The caller holds lock_ and keeps it while using the result. Killed records are passed over
// unless include_killed is set, which only ReleaseRefTokens does.
ActiveTokens::Records::iterator ActiveTokens::Find(const std::string& client, const std::string& token,
                                                   bool include_killed) {
    for (auto record = records_.begin(); record != records_.end(); ++record) {
        if (record->killed && !include_killed) continue;
        if (!SameToken(record->token, token)) continue;
        if (BaseSocket::AreIPAddrsEqual(sstring(record->client_address.c_str()), sstring(client.c_str()))) return record;
    }
    return records_.end();
}

void ActiveTokens::Remove(Records::iterator record) {
    // Built first, because erase destroys the token with its record.
    const std::string session_directory = directory_ + record->token;
    records_.erase(record);
    struct stat status{};
    // A session whose directory was never made has nothing more to remove. The caller's lock stays
    // held during the cleaning, so other lookups wait for it.
    if (::lstat(session_directory.c_str(), &status) == 0) cleanTokenDir(session_directory, nullptr, true);
}

// Checks run from cheap to costly: table, user name, free place, then the login check. The
// caller's token is written only on success, and error may be null.
bool ActiveTokens::Authenticate(sstring client, sstring user, sstring password, sstring& token,
                                unsigned long* error) {
    unsigned long ignored = 0;
    unsigned long& result = error != nullptr ? *error : ignored;
    if (!valid_) return (result = AUTH_NO_TABLE), false;
    if (user.getLength() == 0) return (result = AUTH_EMPTY_USER), false;
    const std::string client_text = Text(client);
    // Holds the address's place until this method returns, whichever way that happens.
    const LoginThrottle::Attempt attempt = throttle_.Begin(client_text);
    if (!attempt) {
        if (attempt.BeginsBurst())
            AppError_AuthMessage(FormatLog("The client from %s has too many authentication attempts in progress; "
                                           "further ones are refused until they have ended.",
                                           client_text.c_str()));
        return (result = AUTH_BUSY), false;
    }
    // PAM may take seconds: never under the table lock.
    if (!options_.authenticate(user, password, client_text)) {
        AppError_ErrorCode(0xFFFFFFFFu);
        // Each guess costs its client the delay, and its place meanwhile.
        attempt.WaitOutFailureDelay();
        return (result = AUTH_REFUSED), false;
    }
    const std::string new_token = createTokenString();
    // An empty token must not enter the table: Remove would build the path of the whole token
    // directory from it.
    if (new_token.empty()) return (result = AUTH_NO_MEMORY), false;
    try {
        _TOKENDATA record;
        record.user = NetworkMangle(user);
        record.token = new_token;
        record.client_address = client_text;
        record.last_used = options_.clock();
        // The record is complete by now, so the lock covers only the insertion.
        std::lock_guard guard(lock_);
        records_.push_back(std::move(record));
    } catch (const std::exception&) {
        return (result = AUTH_NO_MEMORY), false;
    }
    token = sstring(new_token.c_str());
    result = AUTH_OK;
    return true;
}

bool ActiveTokens::AreTokensValid(sstring client, sstring token, bool refresh) {
    const std::string client_text = Text(client), token_text = Text(token);
    std::lock_guard guard(lock_);
    const auto record = Find(client_text, token_text, false);
    if (record == records_.end()) return false;
    if (refresh) record->last_used = options_.clock();
    return true;
}

// Takes a reference without counting as use, so the idle time runs on. Each success needs one
// ReleaseRefTokens with the same client and token.
bool ActiveTokens::AddRefTokens(sstring client, sstring token) {
    const std::string client_text = Text(client), token_text = Text(token);
    std::lock_guard guard(lock_);
    const auto record = Find(client_text, token_text, false);
    if (record == records_.end()) return false;
    ++record->references;
    return true;
}

// Under one lock, neither Sweep nor KillTokens can remove the session between the check and the
// new reference.
bool ActiveTokens::HoldTokens(sstring client, sstring token, bool refresh) {
    const std::string client_text = Text(client), token_text = Text(token);
    std::lock_guard guard(lock_);
    const auto record = Find(client_text, token_text, false);
    if (record == records_.end()) return false;
    if (refresh) record->last_used = options_.clock();
    ++record->references;
    return true;
}

bool ActiveTokens::ReleaseRefTokens(sstring client, sstring token) {
    const std::string client_text = Text(client), token_text = Text(token);
    std::lock_guard guard(lock_);
    // Killed records count here: a holder must be able to give back its reference after a logout
    // or expiry.
    const auto record = Find(client_text, token_text, true);
    if (record == records_.end() || record->references <= 0) return false;
    --record->references;
    // Read before Remove destroys the record. A false result can therefore still mean that the
    // reference was dropped.
    const bool visible = !record->killed;
    if (record->killed && record->references == 0) Remove(record);
    return visible;
}

void ActiveTokens::KillTokens(sstring client, sstring token) {
    const std::string client_text = Text(client), token_text = Text(token);
    std::lock_guard guard(lock_);
    const auto record = Find(client_text, token_text, false);
    if (record == records_.end()) return;
    // With two references the record stays, hidden; the first release leaves one, the second
    // reaches 0 and removes it.
    if (record->references > 0) {
        record->killed = true;
        return;
    }
    Remove(record);
}

// Seconds left before the idle limit; 0 for an unknown session as well as for one that has run
// out.
unsigned long ActiveTokens::GetTokenExpiry(sstring client, sstring token) {
    const std::string client_text = Text(client), token_text = Text(token);
    std::lock_guard guard(lock_);
    const auto record = Find(client_text, token_text, false);
    if (record == records_.end()) return 0;
    // Unsigned, so a clock set back by one second gives 4294967295 and the answer 0. Otherwise 0
    // idle seconds give 300, 299 give 1 and 300 give 0.
    const auto idle = static_cast<std::uint32_t>(options_.clock() - record->last_used);
    return idle <= static_cast<std::uint32_t>(kIdleSeconds - 1) ? static_cast<unsigned long>(kIdleSeconds - idle) : 0;
}

// The name is returned scrambled, as stored; IsUserAdmin passes it through NetworkUnmangle before
// looking up the account.
sstring ActiveTokens::GetTokenOwner(sstring client, sstring token) {
    const std::string client_text = Text(client), token_text = Text(token);
    std::lock_guard guard(lock_);
    const auto record = Find(client_text, token_text, false);
    if (record == records_.end()) return sstring();
    return sstring(record->user);
}

// True when the account shares root's uid or its gid. Both accounts are looked up after lock_ has
// been released, and a failed lookup means no.
bool ActiveTokens::IsUserAdmin(sstring client, sstring token) {
    const sstring owner = NetworkUnmangle(GetTokenOwner(client, token));
    if (owner.getLength() == 0) return false;
    const auto user = LookupAccount(Text(owner), false);
    const auto root = LookupAccount("root", false);
    if (!user || !root) return false;
    return user->uid == root->uid || user->gid == root->gid;
}

void ActiveTokens::Sweep() {
    // Read before the lock: a record refreshed while this pass waits has a negative age and stays.
    const std::int64_t now = options_.clock();
    std::lock_guard guard(lock_);
    for (auto record = records_.begin(); record != records_.end();) {
        // Step on first, because Remove invalidates the iterator of the erased record.
        const auto current = record++;
        // Last used at 1000, a session stays at 1300 and goes at 1301. Killed ones are left to
        // their last release.
        if (current->killed || now - current->last_used <= kIdleSeconds) continue;
        if (current->references > 0) {
            current->killed = true;
            continue;
        }
        Remove(current);
    }
}

sstring Main_GetFullTokenDirectory(sstring client, sstring token) {
    ActiveTokens* tokens = g.tokens;
    if (tokens == nullptr) return sstring();
    const std::string token_text = Text(token);
    const std::string path = tokens->Directory() + token_text + "/";
    struct stat status{};
    if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return sstring(path.c_str());
    // The hold keeps Sweep and KillTokens from removing the record while its directory is being
    // made; if either marks it killed meanwhile, releasing the hold removes both. Making the
    // directory does not count as use.
    const std::optional<SessionHold> hold = SessionHold::Take(tokens, client, token, SessionHold::Refresh::No);
    if (!hold || ::mkdir(path.c_str(), 0700) != 0) return sstring();
    const auto account = LookupAccount(Text(NetworkUnmangle(tokens->GetTokenOwner(client, token))), false);
    if (!account) {
        AppError_Message(sstring("Failed to set token directory owner and permissions."));
        AppError_ErrorCode(0xFFFFFFFFu);
    } else {
        // Owner and mode are set through one descriptor, so both changes reach the same directory
        // even if its name is reused in between. Failures from here on are logged and the path is
        // still returned.
        UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!directory || ::fchown(directory.get(), account->uid, account->gid) != 0) {
            AppError_Message(sstring("Failed to change the owner of the token directory to be the token's user."));
            AppError_ErrorCode(0xFFFFFFFFu);
        }
        // Repeats the mode given to mkdir, which the process's umask may have reduced.
        if (!directory || ::fchmod(directory.get(), 0700) != 0) {
            AppError_Message(sstring("Failed to set the owner permissions on the token directory."));
            AppError_ErrorCode(0xFFFFFFFFu);
        }
    }
    return sstring(path.c_str());
}
