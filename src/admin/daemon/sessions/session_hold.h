#pragma once
// SessionHold: a request's hold on one login session. It is taken only while the
// session is visible from the request's client, references the session for as
// long as it lives (a logout or an expiry meanwhile frees the record with the
// last hold) and releases it in its destructor, on every path out of a method.
#include <optional>

#include "runtime/text/sstring.h"

class ActiveTokens;

class SessionHold {
public:
    enum class Refresh { Yes, No };  // whether taking the hold counts as use of the session

    // Nothing when there is no table or the session is not (or no longer) visible.
    static std::optional<SessionHold> Take(ActiveTokens* tokens, const sstring& client, const sstring& token,
                                           Refresh refresh);
    SessionHold(SessionHold&& other) noexcept;
    SessionHold& operator=(SessionHold&&) = delete;
    SessionHold(const SessionHold&) = delete;
    ~SessionHold();

    const sstring& token() const { return token_; }

private:
    SessionHold(ActiveTokens* tokens, sstring client, sstring token);

    ActiveTokens* tokens_;  // null once moved from
    sstring client_;
    sstring token_;
};
