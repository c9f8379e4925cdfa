#pragma once
// Taking on a logged-in user's identity for good: the account's supplementary
// groups, its primary group, then its user id, as the daemon's children do.
#include <string>

// Empty when the process now runs as the account and cannot become root again;
// otherwise what failed. A process that already runs as that account stays so.
std::string BecomeUser(const std::string& name);
