#pragma once
// ActiveTokens: the table of login sessions. A token is 40 upper-case hex digits
// (16 random bytes and 4 zero bytes), valid only from the client address that
// logged in. Sessions expire after 300 idle seconds; a collector sweeps every
// 30 seconds, so an idle session ends between 301 and about 330 seconds after
// its last use. Every session may have a directory in the token directory,
// owned by its user. One lock guards the table; PAM and the delay of a refused
// login run outside it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "admin/daemon/sessions/login_throttle.h"
#include "runtime/text/sstring.h"

struct _TOKENDATA {
    sstring user;  // scrambled (NetworkMangle)
    bool killed = false;
    std::string token;
    std::string client_address;
    std::int32_t references = 0;
    std::int64_t last_used = 0;
};

struct TokenTableOptions {
    // Seconds since 1970; the system clock unless given.
    std::function<std::int64_t()> clock;
    // Collector period; zero runs no collector thread (callers sweep themselves).
    std::chrono::milliseconds sweep_period{30000};
    // The login check; PAM (Auth_Authenticate) unless given.
    std::function<bool(const sstring& user, const sstring& password, const std::string& client)> authenticate;
    // A refused login is answered this long after it began (0: at once); an accepted one never waits.
    std::chrono::milliseconds failure_delay{2000};
    // Logins in progress from one client address; more are refused without asking PAM.
    unsigned attempts_per_address = 3;
};

class ActiveTokens {
public:
    static constexpr std::int64_t kIdleSeconds = 300;
    enum AuthError : unsigned long {
        AUTH_OK = 0,
        AUTH_NO_MEMORY = 1,
        AUTH_EMPTY_USER = 6,
        AUTH_REFUSED = 7,
        AUTH_NO_TABLE = 8,
        AUTH_BUSY = 9,  // too many logins in progress from the address; logged once per burst
    };

    explicit ActiveTokens(sstring directory);
    ActiveTokens(sstring directory, TokenTableOptions options);
    // Stops the collector, drops every record and empties the token directory.
    ~ActiveTokens();
    ActiveTokens(const ActiveTokens&) = delete;
    ActiveTokens& operator=(const ActiveTokens&) = delete;

    bool IsValid() const { return valid_; }
    const std::string& Directory() const { return directory_; }

    bool Authenticate(sstring client, sstring user, sstring password, sstring& token, unsigned long* error);
    bool AreTokensValid(sstring client, sstring token, bool refresh);
    bool AddRefTokens(sstring client, sstring token);
    // Validity, the refresh and the reference in one look-up (SessionHold takes it).
    bool HoldTokens(sstring client, sstring token, bool refresh);
    // Drops a reference; a killed session is freed with its last one. False when the
    // session is not (or no longer) visible.
    bool ReleaseRefTokens(sstring client, sstring token);
    // Logout: the session is gone for every lookup at once, and freed with its last reference.
    void KillTokens(sstring client, sstring token);
    unsigned long GetTokenExpiry(sstring client, sstring token);
    sstring GetTokenOwner(sstring client, sstring token);
    bool IsUserAdmin(sstring client, sstring token);

    // One pass of the collector.
    void Sweep();

private:
    using Records = std::list<_TOKENDATA>;
    Records::iterator Find(const std::string& client, const std::string& token, bool include_killed);
    // Unlinks the record, removes its directory; the caller holds the lock.
    void Remove(Records::iterator record);
    void CollectorLoop();

    std::string directory_;  // ends in "/"
    TokenTableOptions options_;
    LoginThrottle throttle_;
    bool valid_ = false;
    std::mutex lock_;
    Records records_;
    std::mutex collector_lock_;
    std::condition_variable collector_wake_;
    bool stop_ = false;
    std::thread collector_;
};

// 16 bytes from getrandom() and 4 zero bytes, as 40 upper-case hex digits; empty
// when no random bytes could be had.
std::string createTokenString();

// The session's directory (misc directory + "tokens/" + token + "/"), made and
// given to the session's user on first use; empty when it cannot be had.
sstring Main_GetFullTokenDirectory(sstring client, sstring token);
