/*
 * Keeps two LDAP sessions bound as the administrator and does the directory work over them: one
 * slot tests user passwords, the other finds DNs and groups. pac_create_binds fills the slots at
 * the start, and a background thread later pings and rebinds them. A search that fails because the
 * connection is gone only marks its slot unbound; the next upkeep pass replaces the session.
 * Directory errors become message numbers through one table, which also decides whether a slot
 * stays usable. Callers have to hold ConnectMutex, as the upkeep thread does.
 */
#include "acl/ldap_access.h"

#include <fcntl.h>
#include <ldap.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "acl/messages.h"
#include "acl/scrambler.h"
#include "acl/text_utils.h"

namespace acl {
namespace {

// Maps an LDAP result code to a log message and tells whether the session can still be used after
// it.
struct ErrorRow {
    int code;
    int message;
    bool stays_bound;
};
const ErrorRow kErrorMap[] = {
    {48, 57, true}, {49, 58, true}, {50, 59, true}, {52, 60, false}, {54, 61, true}, {80, 62, true},
    {81, 63, false}, {82, 64, true}, {83, 65, true}, {84, 66, true}, {85, 67, true}, {91, 69, false},
};

// These are the messages of the rows in kErrorMap that clear stays_bound; the two have to be kept
// in step.
bool is_unreachable_message(int message) { return message == 60 || message == 63 || message == 69; }

// The first word of the first line, leading white space dropped.
std::string first_word(const std::string& content) {
    // Without a newline find gives npos, and the minimum then limits the line to 1024 characters.
    std::string line = content.substr(0, std::min<std::size_t>(content.find('\n'), 1024));
    std::size_t start = 0;
    while (start < line.size() && pac_isspace(line[start])) ++start;
    std::size_t end = start;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    return line.substr(start, end - start);
}

std::optional<std::string> unscramble_password(const std::string& scrambled) {
    char* clear = nullptr;
    if (paccry_utils_decode_buffer(&clear, scrambled.c_str()) != 0 || clear == nullptr) return std::nullopt;
    // Copied before the decoder's buffer goes back to its own free function.
    std::string password(clear);
    paccry_utils_decode_buffer_free(clear);
    return password;
}

// Replaces the file's content by the scrambled entry, in place, so the clear text is gone.
bool rewrite_scrambled(int fd, const std::string& entry) {
    const std::string line = entry + "\n";
    // Written before cutting: a shorter new line first covers the start, then ftruncate removes
    // what is left of the old text. A short write returns before the cut.
    if (::pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) return false;
    return ::ftruncate(fd, static_cast<off_t>(line.size())) == 0 && ::fsync(fd) == 0;
}

std::string resolved_ldap_host(const DaemonConfig& config) {
    return !config.ldap_resolved_name.empty() ? config.ldap_resolved_name : config.ldap_hostname.value_or("");
}

// Gives a session that is open but not yet bound, or null after logging why. ssl becomes true only
// together with an SSL session.
LdapSession pac_ldap_init(DaemonBlock& block, bool& ssl) {
    const DaemonConfig& config = block.config;
    const std::string host = resolved_ldap_host(config);
    ssl = false;
    if (!config.ldap_over_ssl) {
        LdapSession session = ldap_init(host, config.ldap_port());
        if (!session) pac_msg(6, 20, host.c_str(), config.ldap_port());
        return session;
    }
    const PasswordFileResult keyring = pac_read_keyring_pw_file(block.args.key_database);
    int status = 0;
    // An unreadable password file is turned into result 1, so it takes the same exit as a failed
    // SSL start.
    const int rc = keyring.code == 0 ? ldap_ssl_client_init(block.args.key_database, keyring.password, 0, &status) : 1;
    if (rc != 0 && rc != 112) {
        pac_msg(6, 18, block.args.key_database.c_str());
        return nullptr;
    }
    LdapSession session = ldap_ssl_init(host, config.ldap_ssl_port(), 0);
    if (!session) {
        pac_msg(6, 19, host.c_str(), config.ldap_ssl_port());
        return nullptr;
    }
    ssl = true;
    return session;
}

// Drops the old session first, so after a failed bind the slot is empty and unbound rather than
// left with a stale connection.
int admin_bind(DaemonBlock& block, BindSlot& slot, int* message, int* code) {
    pac_ldap_unbind(slot);
    const int failed = pac_ldap_server_bind(block, slot, message, code);
    slot.busy = false;
    return failed;
}

void sleeper_thread(DaemonBlock* block) {
    PEvent* never = pevent_create();  // nothing sets it: the wait is the 20-second pause
    for (;;) {
        pevent_wait_timeout(never, kUpkeepIntervalSeconds * 1000);
        // Outside the serving state the round is skipped without taking the mutex, so upkeep does
        // not get in the way of a start, reload or shutdown.
        if (block->state() != kStateServing) continue;
        pac_msg(6, 16, pac_get_thread_id());
        // Held for one round only and released before the next wait, so requests can run in
        // between.
        PMutexLock lock(block->connect_mutex);
        pac_auth_maintain_bind(*block);
        pac_clean_cache(block->caches, pac_get_time(), 0);
    }
}

}  // namespace

// Call it for failures only, since codes outside the table, success included, give message 68 with
// the slot kept and nothing logged. Code 81 gives message 63 and marks the connection as lost.
LdapErrorInfo pac_ldap_process_error(int code) {
    for (const ErrorRow& row : kErrorMap)
        if (row.code == code) {
            pac_msg(1, row.message);
            return {row.message, row.stays_bound};
        }
    return {68, true};
}

// Takes the first word of the file as the password. A word with the marker is already scrambled; a
// clear one is scrambled and written back. Both routes end in unscramble_password, and code is set
// to 0 only after that worked.
PasswordFileResult pac_read_pw_file(const std::string& path) {
    PasswordFileResult result;
    pac_msg(2, 90, path.c_str());
    // Opened for writing because a clear entry is replaced, so a file this process may not write
    // fails even if already scrambled. A symbolic link as the last path part is refused.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        pac_msg(1, 39, path.c_str());
        return result;
    }
    std::string content;
    char buffer[1025];
    // One read of at most 1024 bytes; later content is not looked at, and it is lost when a clear
    // entry is rewritten.
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    if (got > 0) content.assign(buffer, static_cast<std::size_t>(got));
    std::memset(buffer, 0, sizeof buffer);
    std::string word = first_word(content);
    std::fill(content.begin(), content.end(), '\0');
    if (word.empty()) {
        ::close(fd);
        return result;
    }
    const std::string marker = kScrambledEntryMarker;
    std::string scrambled;
    if (word.rfind(marker, 0) == 0) {
        scrambled = word.substr(marker.size());
    } else {
        char* text = nullptr;
        if (paccry_utils_encode_buffer(word.c_str(), &text) != 0 || text == nullptr) {
            pac_msg(1, 56);
            ::close(fd);
            result.code = 56;
            return result;
        }
        scrambled = text;
        paccry_utils_encode_buffer_free(text);
        // A failed rewrite is only logged: the password is still returned, and the next read tries
        // again if the entry is still clear.
        if (!rewrite_scrambled(fd, marker + scrambled)) pac_msg(1, 50, path.c_str());
    }
    std::fill(word.begin(), word.end(), '\0');
    ::close(fd);
    const auto clear = unscramble_password(scrambled);
    if (!clear) return result;
    result.code = 0;
    result.password = *clear;
    return result;
}

// The password file lies beside the key database: "/etc/key.kdb" leads to "/etc/key.pwd". Only a
// successful read is kept, so failures are retried. Once kept, the result serves every later call,
// whatever path is given, until the process ends.
PasswordFileResult pac_read_keyring_pw_file(const std::string& key_database_path) {
    static std::mutex once_mutex;
    static std::optional<PasswordFileResult> kept;
    std::lock_guard lock(once_mutex);
    if (kept) return *kept;
    std::string path = key_database_path;
    if (path.size() >= 3) path.replace(path.size() - 3, 3, "pwd");
    PasswordFileResult result = pac_read_pw_file(path);
    if (result.code == 0) kept = result;
    return result;
}

int pac_ldap_server_bind(DaemonBlock& block, BindSlot& slot, int* message, int* code) {
    *message = 0;
    *code = 0;
    bool ssl = false;
    LdapSession session = pac_ldap_init(block, ssl);
    // Any missing session counts as a connect error, even when the key database password was the
    // cause.
    if (!session) {
        *code = kLdapConnectError;
        *message = pac_ldap_process_error(*code).message;
        slot.bound = false;
        return 1;
    }
    // A missing admin DN and the literal text "NULL" both mean an anonymous bind.
    const std::string& dn = block.config.admin_dn.value_or("NULL");
    const bool anonymous = dn == "NULL";
    const int rc = ldap_simple_bind_s(session.get(), anonymous ? nullptr : dn.c_str(),
                                      anonymous ? nullptr : block.config.admin_password.c_str());
    if (rc != kLdapSuccess) {
        *code = rc;
        *message = pac_ldap_process_error(rc).message;
        slot.bound = false;
        return 1;  // the session closes as it goes out of scope
    }
    if (ssl) pac_msg(6, 24);
    // The slot takes the new session only after the bind succeeded.
    slot.session = std::move(session);
    slot.ssl = ssl;
    slot.bound = true;
    slot.last_use = slot.bind_time = pac_get_time();
    return 0;
}

void pac_ldap_unbind(BindSlot& slot) {
    if (!slot.session) return;
    pac_msg(6, 25);
    slot.session.reset();
    slot.bound = false;
    pac_msg(6, 26);
}

// Reads the server's root entry and asks for no attributes ("1.1"), the cheapest proof that the
// session still answers. It leaves the bound flag to the caller.
int pac_ldap_ping(BindSlot& slot) {
    if (!slot.session) return 1;
    const LdapSearchResult result =
        ldap_search_dns(slot.session.get(), "", LDAP_SCOPE_BASE, "(objectclass=*)", {"1.1"}, kSearchTimeLimitSeconds);
    if (result.code == kLdapSuccess) return 0;
    pac_ldap_process_error(result.code);
    return 1;
}

int pac_create_binds(DaemonBlock& block) {
    pac_msg(2, 88);
    for (int i = 0; i < 2; ++i) {
        BindSlot& slot = block.slots[static_cast<std::size_t>(i)];
        slot.enabled = 1;
        slot.role = i;
        slot.bound = false;
        int message = 0;
        int code = 0;
        if (pac_ldap_server_bind(block, slot, &message, &code) == 0) continue;
        // An unreachable server does not stop the start: code 81 gives message 63, the slot stays
        // unbound and upkeep binds it later. Code 49 gives 58, which no retry would cure, so the
        // start fails.
        if (!is_unreachable_message(message)) return 1;
    }
    return 0;
}

void pac_destroy_initial_binds(DaemonBlock& block) {
    for (BindSlot& slot : block.slots) pac_ldap_unbind(slot);
}

void pac_auth_maintain_bind(DaemonBlock& block) {
    const std::time_t now = pac_get_time();
    for (std::size_t i = 0; i < block.slots.size(); ++i) {
        BindSlot& slot = block.slots[i];
        if (!slot.enabled) continue;
        bool rebind = !slot.bound;
        if (slot.bound) {
            pac_msg(61, 8, static_cast<int>(i));
            if (pac_ldap_ping(slot) != 0) rebind = true;
        }
        // An old session is replaced even if it answered the ping. If the rebind fails, the slot
        // is left unbound and the next pass tries again.
        if (now - slot.bind_time > kRebindAfterSeconds) rebind = true;
        if (!rebind) continue;
        int message = 0;
        int code = 0;
        admin_bind(block, slot, &message, &code);
    }
}

// Replaces the sessions even when they work, so that changed settings take effect. Failures are
// not reported; upkeep retries them.
void pac_ldap_rebind_all(DaemonBlock& block) {
    for (BindSlot& slot : block.slots) {
        if (!slot.enabled) continue;
        int message = 0;
        int code = 0;
        admin_bind(block, slot, &message, &code);
    }
}

void pac_start_sleeper_thread(DaemonBlock& block) {
    if (block.upkeep_started) return;
    block.upkeep_started = true;
    // The detached thread keeps this pointer and never ends, so the block has to live as long as
    // the process.
    std::thread(sleeper_thread, &block).detach();
}

DnLookup pac_dn_lookup_by_uid(DaemonBlock& block, const std::optional<std::string>& user_id) {
    DnLookup lookup;
    BindSlot& slot = block.slots[kSearchSlot];
    if (!slot.enabled || !slot.bound || !slot.session) {
        lookup.code = 63;
        return lookup;
    }
    if (!user_id) {
        lookup.code = kNoDnFound;
        return lookup;
    }
    // Key and user id are cut before escaping, so that no escape sequence is split. For user
    // "jdoe" the default key gives "(uid=jdoe)".
    const std::string key = block.config.search_key.value_or("uid").substr(0, 64);
    const std::string filter = "(" + ldap_escape_filter_value(key) + "=" +
                               ldap_escape_filter_value(user_id->substr(0, 256)) + ")";
    const LdapSearchResult result = ldap_search_dns(slot.session.get(), block.config.search_base, LDAP_SCOPE_SUBTREE,
                                                    filter, {}, kSearchTimeLimitSeconds);
    if (result.code != kLdapSuccess) {
        lookup.ldap_result = ldap_get_lderrno(slot.session.get());
        // The session may hold no error of its own; the search result then supplies the code.
        if (lookup.ldap_result == kLdapSuccess) lookup.ldap_result = result.code;
        const LdapErrorInfo error = pac_ldap_process_error(lookup.ldap_result);
        lookup.code = error.message;
        slot.bound = error.stays_bound;
        if (error.stays_bound) slot.last_use = pac_get_time();
        // An error that still delivered entries, such as a limit being reached, does not end the
        // lookup: code becomes 0 below, while ldap_result keeps the error.
        if (result.dns.empty()) return lookup;
    }
    slot.last_use = pac_get_time();
    if (result.dns.empty()) {
        lookup.code = kNoDnFound;
        return lookup;
    }
    lookup.code = 0;
    // The first entry wins; several matches are not treated as an error.
    lookup.dn = pac_normalize_dn(result.dns.front());
    return lookup;
}

GroupSearch pac_ldap_group_search(DaemonBlock& block, const std::string& dn) {
    GroupSearch search;
    BindSlot& slot = block.slots[kSearchSlot];
    if (dn.empty() || !slot.bound || !slot.session) {
        search.code = 1;
        return search;
    }
    const std::string value = ldap_escape_filter_value(dn.substr(0, 256));
    // Covers both common kinds of group, which list members under different attributes.
    const std::string filter = "(|(uniquemember=" + value + ")(member=" + value + "))";
    const LdapSearchResult result = ldap_search_dns(slot.session.get(), block.config.search_base, LDAP_SCOPE_SUBTREE,
                                                    filter, {"DN"}, kSearchTimeLimitSeconds);
    // Unlike the DN lookup, an error here discards any groups already received, so a partial list
    // is not used.
    if (result.code != kLdapSuccess) {
        search.ldap_result = result.code;
        const LdapErrorInfo error = pac_ldap_process_error(result.code);
        slot.bound = error.stays_bound;
        search.code = 1;
        return search;
    }
    slot.last_use = pac_get_time();
    // Inserting at the front reverses the directory's order: a, b, c becomes c, b, a.
    for (const std::string& group : result.dns) search.groups.insert(search.groups.begin(), pac_normalize_dn(group));
    return search;
}

// Binding changes whom the session acts as, so this uses the authentication slot and leaves the
// search slot with the administrator's rights. The LDAP code is returned as it is.
int pac_ldap_user_bind(DaemonBlock& block, const std::string& dn, const std::string& password) {
    BindSlot& slot = block.slots[kAuthenticationSlot];
    if (!slot.session) return kLdapServerDown;
    return ldap_simple_bind_s(slot.session.get(), dn.c_str(), password.c_str());
}

}  // namespace acl
