/*
 * Turns configuration and policy text into settings, for the daemon (DaemonConfig) and for the
 * plug-in (PacConf). Both parsers cut the text into lines, let a bracketed header choose the
 * stanza and apply the key lines below it to that stanza. Many bad values pass the parsing as
 * invalid markers or raw text and are reported by the verification that follows. The daemon
 * therefore needs pac_process_conf_files before pac_config_verification, which also rewrites some
 * settings; paczal_read_conf_file does both steps for the plug-in.
 */
#include "acl/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "acl/messages.h"
#include "acl/text_utils.h"

namespace acl {
namespace {

// Ports are 16-bit; anything outside is refused rather than silently truncated.
constexpr long kPortMin = 1;
constexpr long kPortMax = 65535;
constexpr std::size_t kLineBufferSize = 512;

// A key with its value; split_key_line hands one out only when the value is not empty.
struct KeyLine {
    std::string key;
    std::string value;
};

// Splits the text into the pieces a 512-byte line buffer would read.
std::vector<std::string> read_lines(std::string_view content) {
    std::vector<std::string> lines;
    std::size_t position = 0;
    while (position < content.size()) {
        std::size_t end = content.find('\n', position);
        end = end == std::string_view::npos ? content.size() : end + 1;
        // A piece holds at most 511 characters, newline included, so a line of 1200 becomes pieces
        // of 511, 511 and 178. The parsers treat each piece as a line of its own, and its first
        // character decides how it is taken.
        while (end - position > kLineBufferSize - 1) {
            lines.emplace_back(content.substr(position, kLineBufferSize - 1));
            position += kLineBufferSize - 1;
        }
        lines.emplace_back(content.substr(position, end - position));
        position = end;
    }
    return lines;
}

bool is_line_end(char c) { return c == '\n' || c == '\r' || c == '\0'; }

std::optional<KeyLine> split_key_line(const std::string& line) {
    std::size_t key_end = 0;
    while (key_end < line.size() && line[key_end] != ':' && line[key_end] != '\t' && !is_line_end(line[key_end]))
        ++key_end;
    KeyLine parsed;
    parsed.key = pac_normalize_string(std::string_view(line).substr(0, key_end), true);
    if (key_end >= line.size() || is_line_end(line[key_end])) return std::nullopt;
    std::size_t value_end = key_end + 1;
    while (value_end < line.size() && line[value_end] != '\t' && !is_line_end(line[value_end])) ++value_end;
    parsed.value = pac_normalize_string(std::string_view(line).substr(key_end + 1, value_end - key_end - 1), false);
    if (parsed.value.empty()) return std::nullopt;
    return parsed;
}

// Cuts off what follows the header, so "[CACHE] sizes" is looked up as "[CACHE]".
std::string header_word(const std::string& line) {
    std::size_t end = 0;
    while (end < line.size() && line[end] != ' ' && line[end] != ':' && line[end] != '\t' && !is_line_end(line[end]))
        ++end;
    return line.substr(0, end);
}

// Only these two spellings of each word count; "True" gives kTruthInvalid, and the caller decides
// what that means.
int truth_value(const std::string& value) {
    if (value == "TRUE" || value == "true") return 1;
    if (value == "FALSE" || value == "false") return 0;
    return kTruthInvalid;
}

int sequence_value(const std::string& value) {
    if (value == "none") return kSequenceNone;
    if (value == "primary") return kSequencePrimary;
    if (value == "secondary") return kSequenceSecondary;
    return kSequenceInvalid;
}

// strtol stops at the first character that is no digit: "80x" gives 80 and "x" gives 0. An
// overflowing number becomes the largest or smallest long, which the range checks refuse.
long number_of(const std::string& value) { return std::strtol(value.c_str(), nullptr, 10); }

// A repeated key replaces the earlier value, except allowed_clients, which adds to the list. Keys
// not named here are passed over without a message.
void process_pac_man_server(const KeyLine& line, DaemonConfig& c) {
    if (line.key == "hostname") c.own_hostname = line.value;
    else if (line.key == "port") c.port_text = line.value;
    else if (line.key == "conn_type") c.ldap_over_ssl = line.value == "ssl";
    else if (line.key == "log_dir") {
        c.log_dir = line.value;
        pac_msg(2, 73, line.value.c_str());
    } else if (line.key == "authentication_sequence") c.authentication_sequence = sequence_value(line.value);
    else if (line.key == "authorization_sequence") c.authorization_sequence = sequence_value(line.value);
    else if (line.key == "allowed_clients") {
        std::string item;
        // The added space flushes the last name, which has no separator after it. "a, b" gives "a"
        // at the comma, nothing at the space because item is empty, and "b" at the added space.
        for (char ch : line.value + " ") {
            if (ch == ' ' || ch == ',') {
                if (!item.empty()) c.allowed_clients.push_back(item);
                item.clear();
            } else {
                item += ch;
            }
        }
    }
}

void process_ldap_server(const KeyLine& line, DaemonConfig& c) {
    if (line.key == "hostname") c.ldap_hostname = line.value;
    else if (line.key == "port") c.ldap_port_text = line.value;
    else if (line.key == "ssl_port") c.ldap_ssl_port_text = line.value;
    else if (line.key == "admin_dn") c.admin_dn = line.value;
    else if (line.key == "search_base") c.search_base = (line.value == "NULL" || line.value == "null") ? "" : line.value;
    else if (line.key == "search_key") c.search_key = line.value;
    else if (line.key == "id") c.ldap_server_id = line.value;
}

void process_cache(const KeyLine& line, DaemonConfig& c) {
    // The same fields exist for both caches, so the prefix selects the settings and the rest
    // selects the field: "cred_cache_min_size" sets min_size of cred_cache.
    for (auto [prefix, settings] : {std::pair{"cred_cache_", &c.cred_cache}, std::pair{"policy_cache_", &c.policy_cache}}) {
        if (line.key.rfind(prefix, 0) != 0) continue;
        const std::string field = line.key.substr(std::strlen(prefix));
        if (field == "enabled") settings->enabled = truth_value(line.value);
        else if (field == "min_size") settings->min_size = number_of(line.value);
        else if (field == "max_size") settings->max_size = number_of(line.value);
        else if (field == "expiration") settings->expiration = number_of(line.value);
    }
}

// Serves the daemon's and the plug-in's parser. A word that is no truth value leaves the earlier
// setting in place instead of storing an invalid one.
void process_plugin(const KeyLine& line, int& hostname_check) {
    if (line.key != "hostname_check") return;
    const int flag = truth_value(line.value);
    if (flag != kTruthInvalid) hostname_check = flag;
}

// The first stanza of a list holds settings for the whole list, and each later one describes a
// rule. For a count above 1 the caller must already have added the rule, since back() needs an
// element.
void process_policy(const KeyLine& line, PolicyList& list, int stanza_count) {
    if (stanza_count == 1) {
        if (line.key == "pac_client_hostname") list.client_hosts.push_back(line.value);
        else if (line.key == "default_policy") list.default_grant = line.value == "grant";
        else pac_msg(1, 72, "[POLICY]", line.key.c_str(), line.value.c_str());
        return;
    }
    PacPolicy& rule = list.rules.back();
    if (line.key == "id") {
        rule.id = pac_normalize_dn(line.value);
        rule.has_id = true;
        rule.wildcard = !rule.id.empty() && (rule.id.front() == '*' || rule.id.back() == '*');
    } else if (line.key == "type") {
        const auto type = parse_decimal(line.value);
        // Text that is no number is stored as -1, which pac_config_verification refuses because it
        // lies outside 0 to 4.
        rule.type = type ? static_cast<int>(*type) : -1;
        // Exceptions take the rule's own type unless exception_type says otherwise. The type line
        // overwrites it, so exception_type has to come after type in the stanza.
        rule.exception_type = rule.type;
    } else if (line.key == "grant") {
        // Anything but "TRUE" or "true" denies, so a misspelt word never grants. propagate below
        // keeps the invalid marker instead, and the verification reports it.
        rule.grant = truth_value(line.value) == 1 ? 1 : 0;
    } else if (line.key == "propagate") {
        rule.propagate = truth_value(line.value);
    } else if (line.key == "exception_type") {
        const auto type = parse_decimal(line.value);
        rule.exception_type = type ? static_cast<int>(*type) : -1;
    } else if (line.key == "exception_entry") {
        // The entry keeps the exception type in force at this line; a later exception_type affects
        // only the entries after it.
        rule.exceptions.push_back({rule.exception_type, pac_normalize_dn(line.value)});
    } else if (line.key == "stop_entry") {
        rule.stop_entries.push_back(pac_normalize_dn(line.value));
    } else {
        pac_msg(1, 72, "[POLICY]", line.key.c_str(), line.value.c_str());
    }
}

bool port_in_range(const std::optional<std::string>& text) {
    if (!text) return false;
    const long value = number_of(*text);
    return value >= kPortMin && value <= kPortMax;
}

// Gives 0 or 1 so that callers can add up faults. A missing port fails too and is reported as 0,
// so optional ports must be tested for presence before the call.
int check_port(const std::optional<std::string>& text, const char* key, const char* stanza) {
    if (port_in_range(text)) return 0;
    pac_msg(1, 17, key, stanza, static_cast<int>(number_of(text.value_or("0"))), static_cast<int>(kPortMin),
            static_cast<int>(kPortMax));
    return 1;
}

int check_present(bool present, const char* stanza, const char* key) {
    if (present) return 0;
    pac_msg(1, 16, stanza, key);
    return 1;
}

int check_cache(const CacheSettings& cache, const char* enabled_key, const char* min_key, const char* max_key,
                const char* expiration_key) {
    int faults = 0;
    if (cache.enabled == kTruthInvalid) {
        pac_msg(1, 75, "[CACHE]", enabled_key);
        return 1;
    }
    // The limits of a cache that is switched off are not checked, so they may hold any value.
    if (cache.enabled != 1) return 0;
    auto fault = [&](long value, const char* key) {
        pac_msg(1, 18, static_cast<int>(value), "[CACHE]", key);
        ++faults;
    };
    // The order of the two sizes is tested from both sides: with min 500 and max 200 both are in
    // range, yet both lines report a fault and the result is 2.
    if (cache.min_size < 100 || cache.min_size > 64000 || cache.min_size > cache.max_size) fault(cache.min_size, min_key);
    if (cache.max_size < 100 || cache.max_size > 64000 || cache.max_size < cache.min_size) fault(cache.max_size, max_key);
    if (cache.expiration < 300 || cache.expiration > 86400) fault(cache.expiration, expiration_key);
    return faults;
}

// "*" only as the last character (addresses, URLs) or only as the first (host names).
bool star_only_last(const std::string& text) {
    // Looks at the first star, so a second one fails as well: "10.1.*" passes, while "10.*.5" and
    // "10.*.*" do not. An empty text has no star and returns before size() - 1 could wrap around.
    const auto star = text.find('*');
    return star == std::string::npos || star == text.size() - 1;
}
bool star_only_first(const std::string& text) {
    const auto star = text.find('*', 1);
    return star == std::string::npos;
}

// 0 fine, 1 a fault that ends the policy checks.
int check_rule_wildcards(const PacPolicy& rule) {
    // Addresses grow more specific to the right and host names to the left, so the star belongs at
    // opposite ends. The stop entries follow the rule's own type.
    if (rule.type == kRuleClientIp || rule.type == kRuleClientHost) {
        auto placed_well = rule.type == kRuleClientIp ? star_only_last : star_only_first;
        if (!placed_well(rule.id)) {
            pac_msg(1, 85, rule.id.c_str());
            return 1;
        }
        for (const std::string& stop : rule.stop_entries)
            if (!placed_well(stop)) {
                pac_msg(1, 85, stop.c_str());
                return 1;
            }
    }
    // Exceptions carry their own type, so they are tested whatever the rule's type is; for
    // addresses and host names no star is accepted at all.
    for (const PolicyEntry& entry : rule.exceptions)
        if ((entry.type == kRuleClientIp || entry.type == kRuleClientHost) && entry.text.find('*') != std::string::npos) {
            pac_msg(1, 87, entry.text.c_str());
            return 1;
        }
    if (rule.type == kRuleUrl && !star_only_last(rule.id)) {
        pac_msg(1, 86, rule.id.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// An absent port reads as 0, which the verification never accepts as a valid port.
int DaemonConfig::port() const { return static_cast<int>(number_of(port_text.value_or("0"))); }
int DaemonConfig::ldap_port() const { return static_cast<int>(number_of(ldap_port_text.value_or("0"))); }
int DaemonConfig::ldap_ssl_port() const { return static_cast<int>(number_of(ldap_ssl_port_text.value_or("0"))); }

DaemonConfig make_default_daemon_config() {
    DaemonConfig config;
    // Numbers start at 1, as in the results of pac_policy_list_hash, so list n is found at index n
    // - 1.
    for (int i = 0; i < kPolicyListCount; ++i) config.policy_lists[i].number = i + 1;
    return config;
}

int pac_map_stanza(std::string_view header) {
    if (header == "[CACHE]") return kStanzaCache;
    if (header == "[LDAP_SERVER]") return kStanzaLdapServer;
    if (header == "[PAC_MAN_CONTROL]") return kStanzaPacManControl;
    if (header == "[PAC_MAN_SERVER]") return kStanzaPacManServer;
    if (header == "[PACZAL_PLUGIN]") return kStanzaPaczalPlugin;
    // Only the beginning is compared, because policy headers carry a list number; the other
    // headers must match in full.
    if (header.rfind("[POLIC", 0) == 0) return kStanzaPolicy;
    return kStanzaUnknown;
}

// Reads up to two digits after the prefix and adds 1: "[POLICY0]" gives 1 and "[POLICY2]" gives 3.
// If the first character is no digit, the one after it is tried, so "[POLICY_2]" also gives 3.
// Without a number, as in "[POLICY]", or with one not below kPolicyListCount, the result is -1.
int pac_policy_list_hash(std::string_view header) {
    const std::string_view prefix = "[POLICY";
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) return -1;
    auto digit = [&](std::size_t i) { return i < header.size() && header[i] >= '0' && header[i] <= '9'; };
    const std::size_t first = prefix.size();
    int number = -1;
    if (digit(first)) {
        number = header[first] - '0';
        if (digit(first + 1)) number = number * 10 + (header[first + 1] - '0');
    } else if (digit(first + 1)) {
        number = header[first + 1] - '0';
    }
    if (number < 0 || number >= kPolicyListCount) return -1;
    return number + 1;
}

int pac_process_stanzas(std::string_view content, DaemonConfig& config) {
    int stanza = kStanzaUnknown;
    bool in_stanza = false;
    int list_number = -1;
    // Differs from -1, the value for a header without a usable list, so that the first policy
    // header always starts a new count.
    int last_policy_number = -2;
    int policy_stanza_count = 0;
    for (const std::string& line : read_lines(content)) {
        if (line.empty() || line[0] == '#') continue;
        // A leading space ends the stanza, and lines are skipped until the next header. An empty
        // line does not, since it still holds its newline; split_key_line drops it.
        if (line[0] == ' ') {
            in_stanza = false;
            continue;
        }
        if (line[0] == '[') {
            const std::string header = header_word(line);
            stanza = pac_map_stanza(header);
            // Parsing stops at the first unknown header, and what was read before it stays in
            // config.
            if (stanza == kStanzaUnknown) return 1;
            in_stanza = true;
            if (stanza == kStanzaPolicy) {
                list_number = pac_policy_list_hash(header);
                // Counts policy headers with the same number, undisturbed by other kinds of stanza
                // between them. "[POLICY2]" three times gives counts 1, 2 and 3: list settings,
                // then two rules with stanza 2 and 3. A policy header with another number starts
                // again at 1.
                policy_stanza_count = list_number == last_policy_number ? policy_stanza_count + 1 : 1;
                last_policy_number = list_number;
                if (list_number > 0 && policy_stanza_count > 1) {
                    PacPolicy rule;
                    rule.stanza = policy_stanza_count;
                    config.policy_lists[list_number - 1].rules.push_back(rule);
                }
            }
            continue;
        }
        if (!in_stanza) continue;
        const auto key_line = split_key_line(line);
        if (!key_line) continue;
        switch (stanza) {
            case kStanzaPacManServer: process_pac_man_server(*key_line, config); break;
            case kStanzaLdapServer: process_ldap_server(*key_line, config); break;
            case kStanzaCache: process_cache(*key_line, config); break;
            case kStanzaPaczalPlugin: process_plugin(*key_line, config.hostname_check); break;
            case kStanzaPolicy:
                // Keys under a policy header without a usable list number are skipped.
                if (list_number > 0) process_policy(*key_line, config.policy_lists[list_number - 1], policy_stanza_count);
                break;
            default: break;
        }
    }
    return 0;
}

// An empty file gives an empty string, while a failed open or read gives nullopt; text read before
// the failure is dropped, so half a file is never parsed.
std::optional<std::string> read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

// The given path comes first, then the name in the PAC_CONFIG directory, then the name relative to
// the working directory. Only existence is tested, so the read that follows can still fail.
std::optional<std::string> pac_locate_config_file(const std::string& path, const std::string& name) {
    const auto exists = [](const std::string& candidate) {
        struct stat status {};
        return !candidate.empty() && ::stat(candidate.c_str(), &status) == 0;
    };
    if (exists(path)) return path;
    if (const char* directory = std::getenv("PAC_CONFIG"); directory != nullptr && *directory != '\0') {
        std::string candidate = directory;
        if (candidate.back() != '/') candidate += '/';
        candidate += name;
        if (exists(candidate)) return candidate;
    }
    if (exists(name)) return name;
    pac_msg(1, 38, name.c_str());
    return std::nullopt;
}

namespace {

// A configuration file found and read, with its announcement; none (and the
// complaint said) when it is missing or cannot be read.
std::optional<std::string> read_config_file(const std::string& path, const std::string& name, int announcement) {
    const std::optional<std::string> found = pac_locate_config_file(path, name);
    if (!found) return std::nullopt;
    pac_msg(2, announcement, found->c_str());
    auto content = read_whole_file(*found);  // read-only: the daemon never writes either file
    if (!content) pac_msg(1, 39, found->c_str());
    return content;
}

}  // namespace

// Returns 39 when either file is missing or unreadable and 1 for an unknown header. Both files go
// through the same parser into the same config, but the stanza count starts afresh with each, so
// the first header of a list in the policy file holds list settings again.
int pac_process_conf_files(DaemonConfig& config, const std::string& conf_path, const std::string& policy_path) {
    const auto conf = read_config_file(conf_path, kPacConfName, 4);
    if (!conf) return 39;
    if (pac_process_stanzas(*conf, config) != 0) return 1;
    const auto policy = read_config_file(policy_path, kPacPolicyName, 79);
    if (!policy) return 39;
    return pac_process_stanzas(*policy, config);
}

// Adds up the faults so that one run reports as many as possible; only a badly placed wildcard
// ends it early. It also changes the config, so it has to run before the settings are used.
int pac_config_verification(DaemonConfig& c) {
    int faults = 0;
    faults += check_present(c.own_hostname.has_value(), "[PAC_MAN_SERVER]", "hostname");
    faults += check_present(c.port_text.has_value(), "[PAC_MAN_SERVER]", "port");
    if (c.port_text) faults += check_port(c.port_text, "port", "[PAC_MAN_SERVER]");
    if (c.authentication_sequence == kSequenceInvalid) {
        pac_msg(1, 75, "[PAC_MAN_SERVER]", "authentication_sequence");
        ++faults;
    }
    if (c.authorization_sequence == kSequenceInvalid) {
        pac_msg(1, 75, "[PAC_MAN_SERVER]", "authorization_sequence");
        ++faults;
    }
    if (c.authentication_sequence == c.authorization_sequence &&
        (c.authentication_sequence == kSequencePrimary || c.authentication_sequence == kSequenceSecondary)) {
        pac_msg(1, 77, "authentication_sequence", "authorization_sequence",
                c.authentication_sequence == kSequencePrimary ? "PRIMARY" : "SECONDARY");
        ++faults;
    }
    // A secondary without a primary is promoted: authorization "secondary" with authentication
    // "none" becomes primary, and likewise the other way round.
    if (c.authorization_sequence == kSequenceSecondary && c.authentication_sequence == kSequenceNone)
        c.authorization_sequence = kSequencePrimary;
    if (c.authentication_sequence == kSequenceSecondary && c.authorization_sequence == kSequenceNone)
        c.authentication_sequence = kSequencePrimary;

    faults += check_present(c.ldap_hostname.has_value(), "[LDAP_SERVER]", "hostname");
    faults += check_present(c.admin_dn.has_value(), "[LDAP_SERVER]", "admin_dn");
    faults += check_present(c.search_key.has_value(), "[LDAP_SERVER]", "search_key");
    // The plain LDAP port is required, since check_port counts a missing one as a fault; the SSL
    // port is checked only when given.
    faults += check_port(c.ldap_port_text, "port", "[LDAP_SERVER]");
    if (c.ldap_ssl_port_text) faults += check_port(c.ldap_ssl_port_text, "ssl_port", "[LDAP_SERVER]");

    faults += check_cache(c.cred_cache, "cred_cache_enabled", "cred_cache_min_size", "cred_cache_max_size",
                          "cred_cache_expiration");
    faults += check_cache(c.policy_cache, "policy_cache_enabled", "policy_cache_min_size", "policy_cache_max_size",
                          "policy_cache_expiration");

    for (PolicyList& list : c.policy_lists) {
        for (std::string& host : list.client_hosts) {
            const auto resolved = pac_gethostbyname(host);
            if (!resolved) {
                pac_msg(1, 30, host.c_str());
                ++faults;
                continue;
            }
            // The name is replaced by its address, so after a successful verification the list
            // holds addresses only. A name that cannot be resolved stays as it was and counts as a
            // fault.
            host = resolved->address;
        }
        for (const PacPolicy& rule : list.rules) {
            if (rule.type < 0 || rule.type > 4) {
                pac_msg(1, 17, "type", "[POLICY]", rule.type, 0, 4);
                ++faults;
            }
            faults += check_present(rule.has_id, "[POLICY]", "id");
            if (rule.propagate == kTruthInvalid) {
                pac_msg(1, 75, "[POLICY]", "propagate");
                ++faults;
            }
            if (check_rule_wildcards(rule) != 0) return 1;
        }
    }
    return faults == 0 ? 0 : 1;
}

int paczal_process_stanzas(std::string_view content, PacConf& conf) {
    int stanza = kStanzaUnknown;
    bool in_stanza = false;
    for (const std::string& line : read_lines(content)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == ' ') {
            in_stanza = false;
            continue;
        }
        if (line[0] == '[') {
            stanza = pac_map_stanza(header_word(line));
            if (stanza == kStanzaUnknown) return 1;
            in_stanza = true;
            if (stanza == kStanzaPacManServer) {
                PacZalServer server;
                server.number = static_cast<int>(conf.servers.size());
                // New servers go to the front, so that front() below is the stanza being read. The
                // number is the count before the insertion: three stanzas end up in the order 2,
                // 1, 0.
                conf.servers.insert(conf.servers.begin(), server);
            }
            continue;
        }
        if (!in_stanza) continue;
        const auto key_line = split_key_line(line);
        if (!key_line) continue;
        if (stanza == kStanzaPaczalPlugin) process_plugin(*key_line, conf.hostname_check);
        if (stanza != kStanzaPacManServer) continue;
        if (key_line->key == "hostname") conf.servers.front().hostname = key_line->value;
        if (key_line->key == "port") conf.servers.front().port_text = key_line->value;
    }
    return 0;
}

// Checks every server before returning, so all faults are reported in one run, and sets each
// rotation index to 0. An empty list has no faults and gives 0.
int pac_server_list_verify(PacConf& conf) {
    int faults = 0;
    for (PacZalServer& server : conf.servers) {
        faults += check_present(server.hostname.has_value(), "[PAC_MAN_SERVER]", "hostname");
        faults += check_present(server.port_text.has_value(), "[PAC_MAN_SERVER]", "port");
        if (server.port_text) faults += check_port(server.port_text, "port", "[PAC_MAN_SERVER]");
        server.rotation_index = 0;
    }
    return faults == 0 ? 0 : 1;
}

// Uses the path as given, without the search of pac_locate_config_file. Each kind of failure gives
// 1; the messages tell them apart where one is written.
int paczal_read_conf_file(PacConf& conf, const std::string& path) {
    pac_msg(2, 4, path.c_str());
    const auto content = read_whole_file(path);
    if (!content) {
        pac_msg(1, 39, path.c_str());
        return 1;
    }
    if (paczal_process_stanzas(*content, conf) != 0) return 1;
    return pac_server_list_verify(conf);
}

}  // namespace acl
