/*
 * Pairs one HoldTokens with one ReleaseRefTokens, using the same client and token for both.
 */
#include "admin/daemon/sessions/session_hold.h"

#include <utility>

#include "admin/daemon/sessions/active_tokens.h"

std::optional<SessionHold> SessionHold::Take(ActiveTokens* tokens, const sstring& client, const sstring& token,
                                             Refresh refresh) {
    // Check and reference are a single call, so the session cannot vanish between them.
    if (tokens == nullptr || !tokens->HoldTokens(client, token, refresh == Refresh::Yes)) return std::nullopt;
    return SessionHold(tokens, client, token);
}

SessionHold::SessionHold(ActiveTokens* tokens, sstring client, sstring token)
    : tokens_(tokens), client_(std::move(client)), token_(std::move(token)) {}

// The source's table becomes null, so only one destructor releases the reference.
SessionHold::SessionHold(SessionHold&& other) noexcept
    : tokens_(std::exchange(other.tokens_, nullptr)), client_(other.client_), token_(other.token_) {}

SessionHold::~SessionHold() {
    if (tokens_ != nullptr) tokens_->ReleaseRefTokens(client_, token_);
}
