// Client-certificate expressions, the certificate and CRL tables, and the
// expiry mail of the SSL plug-in.

#include "library/http/ssl_tables.h"

#include <fnmatch.h>
#include <pthread.h>
#include <strings.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "library/core/ht_alloc.h"
#include "library/dns/resolver.h"
#include "library/trace/trace.h"

namespace {

// Turns client-certificate expressions such as CN="a*" && !(O="b") into trees and evaluates them
// against a certificate's elements, keeps the certificate and CRL tables, and mails expiry
// warnings. The parse functions call each other recursively and share one cursor; a failure
// returns null up the chain, each level freeing what it had built. A finished tree is owned by the
// table record of a local address, which SSLCertTableLookup hands out. A mutex guards the
// certificate table, while each node has its own lock for the position it remembers.
struct Keyword {
    const char *name;
    int kind;
};

// Element kinds as the toolkit numbers them (issuer fields 10 above the
// subject's). A keyword followed by a letter is another one, so "C" never
// takes the start of "CN".
const Keyword kKeywords[] = {
    {"CN", 3},   {"L", 4},   {"ST", 5},   {"C", 6},   {"O", 7},   {"OU", 8},   {"P", 11},   {"E", 12},
    {"ICN", 13}, {"IL", 14}, {"IST", 15}, {"IC", 16}, {"IO", 17}, {"IOU", 18}, {"IP", 21}, {"IE", 22},
};

struct Parser {
    // Moves forward through the caller's text, which must outlive the parse; every parse function
    // advances this same cursor.
    const char *p;
    bool failed = false;

    void skip() {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    }
};

SSLLogicNode *new_node(int op) {
    auto *node = static_cast<SSLLogicNode *>(HTAlloc_calloc(1, sizeof(SSLLogicNode)));
    if (node == nullptr) return nullptr;
    node->op = op;
    // The zeroed memory would read as a remembered position 0, so "nothing found yet" needs -1.
    node->cached_index = -1;
    auto *lock = static_cast<pthread_rwlock_t *>(HTAlloc_calloc(1, sizeof(pthread_rwlock_t)));
    if (lock != nullptr) pthread_rwlock_init(lock, nullptr);
    // May stay null when the allocation failed; find_element then works without locking.
    node->lock = lock;
    return node;
}

// Frees children before their parent, because the node holds the only pointers to them. Accepts
// null, so callers can pass a failed half.
void free_node(SSLLogicNode *node) {
    if (node == nullptr) return;
    free_node(node->left);
    free_node(node->right);
    HTAlloc_free(node->pattern);
    if (node->lock != nullptr) pthread_rwlock_destroy(static_cast<pthread_rwlock_t *>(node->lock));
    HTAlloc_free(node->lock);
    HTAlloc_free(node);
}

SSLLogicNode *parse_expression(Parser &parser);

// Reads keyword, "=" or "!=", and a quoted pattern. On null the cursor stays where reading
// stopped, which is the place the trace in generateSSLClientCertLogicExpression shows.
SSLLogicNode *parse_leaf(Parser &parser) {
    int length = 0;
    const int id = getSSLClientCertAttribute(parser.p, &length);
    if (id < 0) return nullptr;
    parser.p += length;
    parser.skip();
    int differs = 0;
    if (parser.p[0] == '!' && parser.p[1] == '=') {
        differs = 1;
        parser.p += 2;
    } else if (parser.p[0] == '=') {
        parser.p += 1;
    } else {
        return nullptr;
    }
    parser.skip();
    if (*parser.p != '"') return nullptr;
    // There is no escape character: the pattern runs to the next quote and cannot contain one. An
    // empty pattern is accepted.
    const char *start = ++parser.p;
    while (*parser.p != '\0' && *parser.p != '"') ++parser.p;
    if (*parser.p != '"') return nullptr;
    SSLLogicNode *leaf = new_node(HT_SSL_NODE_LEAF);
    if (leaf == nullptr) return nullptr;
    leaf->id = id;
    leaf->differs = differs;
    // The extra zeroed byte ends the string, as memcpy copies only the characters between the
    // quotes.
    leaf->pattern = static_cast<char *>(HTAlloc_calloc(1, static_cast<size_t>(parser.p - start) + 1));
    if (leaf->pattern != nullptr) std::memcpy(leaf->pattern, start, static_cast<size_t>(parser.p - start));
    ++parser.p;
    HT_TRACE(HT_TRACE_ssl, "SSL......... Generate LEAF node 0x%x (op=%d, id=%d, pattern=%s)\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(leaf)), differs, id, leaf->pattern);
    return leaf;
}

// One operand: a leaf, "!" and an operand, or a parenthesised expression.
SSLLogicNode *parse_operand(Parser &parser) {
    parser.skip();
    // "!" takes just the next operand, so !CN="a" && O="b" means (!CN="a") && O="b". A "!=" here
    // has no keyword before it and goes on to parse_leaf, which refuses it.
    if (*parser.p == '!' && parser.p[1] != '=') {
        ++parser.p;
        SSLLogicNode *inner = parse_operand(parser);
        if (inner == nullptr) return nullptr;
        SSLLogicNode *node = new_node(HT_SSL_NODE_NOT);
        node->left = inner;
        HT_TRACE(HT_TRACE_ssl, "SSL......... Generate NOT node 0x%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(node)));
        return node;
    }
    if (*parser.p == '(') {
        ++parser.p;
        SSLLogicNode *inner = parse_expression(parser);
        parser.skip();
        // parse_expression stops at the first thing that is not an operator, so the closing
        // parenthesis is checked here. A missing one discards the inner tree.
        if (inner == nullptr || *parser.p != ')') {
            free_node(inner);
            return nullptr;
        }
        ++parser.p;
        return inner;
    }
    return parse_leaf(parser);
}

// "&&" and "||" join what came before with the whole rest: both bind alike
// and group to the right.
SSLLogicNode *parse_expression(Parser &parser) {
    SSLLogicNode *left = parse_operand(parser);
    if (left == nullptr) return nullptr;
    parser.skip();
    int op = -1;
    if (parser.p[0] == '&' && parser.p[1] == '&') op = HT_SSL_NODE_AND;
    else if (parser.p[0] == '|' && parser.p[1] == '|') op = HT_SSL_NODE_OR;
    // A single "&" or "|" also ends the expression here; the caller then rejects it as leftover
    // text.
    if (op < 0) return left;
    parser.p += 2;
    // Recursing for the whole rest gives the right grouping: A && B || C becomes A && (B || C).
    // With A false and C true that is 0, where C's usual precedence would give 1.
    SSLLogicNode *right = parse_expression(parser);
    if (right == nullptr) {
        free_node(left);
        return nullptr;
    }
    SSLLogicNode *node = new_node(op);
    node->left = left;
    node->right = right;
    HT_TRACE(HT_TRACE_ssl, op == HT_SSL_NODE_AND ? "SSL......... Generate AND node 0x%x\n" : "SSL......... Generate OR node 0x%x\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(node)));
    return node;
}

// Ignores case in both tests. The plain comparison comes first so that a value containing wildcard
// characters, such as "a[1]", matches itself; as a pattern, "a[1]" would match only "a1".
bool value_matches(const SSLLogicNode *leaf, const HTCertElement &element) {
    // The element gives a length, while both comparisons need a terminated string, hence the copy.
    const std::string value(element.value != nullptr ? element.value : "", element.length);
    return strcasecmp(value.c_str(), leaf->pattern) == 0 || fnmatch(leaf->pattern, value.c_str(), FNM_CASEFOLD) == 0;
}

// Returns the position of an element of the leaf's kind, or -1. The tree is shared between
// evaluations, so the remembered position is read and written under the leaf's lock.
int find_element(SSLLogicNode *leaf, const HTCertElement *elements, int count) {
    auto *lock = static_cast<pthread_rwlock_t *>(leaf->lock);
    if (lock != nullptr) pthread_rwlock_rdlock(lock);
    const int cached = leaf->cached_index;
    if (lock != nullptr) pthread_rwlock_unlock(lock);
    // The position may come from another certificate with a different layout or fewer elements, so
    // it is only a hint: range and kind are checked before it is used, else the scan runs.
    if (cached >= 0 && cached < count && elements[cached].kind == leaf->id) return cached;
    for (int i = 0; i < count; ++i) {
        if (elements[i].kind != leaf->id) continue;
        if (lock != nullptr) pthread_rwlock_wrlock(lock);
        leaf->cached_index = i;
        if (lock != nullptr) pthread_rwlock_unlock(lock);
        return i;
    }
    return -1;
}

// Guards both the cert_table pointer and the map behind it.
std::mutex table_mutex;
std::map<in_addr_t, SSLCertRecord> *cert_table = nullptr;

// Null becomes an empty string, so a null result means that the allocation failed.
char *heap_text(const char *text) { return HTAlloc_strdup(text != nullptr ? text : ""); }

}  // namespace

extern "C" {

int HTSSL_certLabelsEnabled = 0;
SSLCRLEntry HTSSL_crlTable[HT_SSL_CRL_SERVERS];

int getSSLClientCertAttribute(const char *text, int *length) {
    for (const Keyword &keyword : kKeywords) {
        const size_t size = std::strlen(keyword.name);
        // Case is ignored. For "OU=" the entry "O" is passed over because "U" follows it, and "OU"
        // then matches with length 2 and kind 8.
        if (strncasecmp(text, keyword.name, size) != 0 || std::isalpha(static_cast<unsigned char>(text[size]))) continue;
        if (length != nullptr) *length = static_cast<int>(size);
        return keyword.kind;
    }
    return -1;
}

SSLLogicNode *generateSSLClientCertLogicExpression(const char *text) {
    if (text == nullptr) return nullptr;
    Parser parser{text};
    SSLLogicNode *node = parse_expression(parser);
    parser.skip();
    // Leftover text is an error even after a good start: CN="a" O="b" parses its first leaf, stops
    // at "O", and the leaf is freed. Empty text fails too, as an operand is required.
    if (node == nullptr || *parser.p != '\0') {
        HT_TRACE(HT_TRACE_ssl, "SSL......... Bad Logic expression at %s\n", parser.p);
        free_node(node);
        return nullptr;
    }
    return node;
}

void SSLLogicNode_free(SSLLogicNode *node) { free_node(node); }

// Walks the tree recursively; AND and OR skip the right side once the left one decides. A null
// tree gives 0, so a caller must tell "no expression" from "not satisfied" itself.
int caculateSSLClientCertExpression(SSLLogicNode *node, const HTCertElement *elements, int count) {
    if (node == nullptr) return 0;
    switch (node->op) {
        case HT_SSL_NODE_LEAF: {
            const int at = find_element(node, elements, count);
            const bool equal = at >= 0 && value_matches(node, elements[at]);
            // A missing element counts as not equal: on a certificate without OU, OU="x" gives 0
            // and OU!="x" gives 1.
            return node->differs ? !equal : equal;
        }
        case HT_SSL_NODE_NOT: return !caculateSSLClientCertExpression(node->left, elements, count);
        case HT_SSL_NODE_AND:
            return caculateSSLClientCertExpression(node->left, elements, count) &&
                   caculateSSLClientCertExpression(node->right, elements, count);
        case HT_SSL_NODE_OR:
            return caculateSSLClientCertExpression(node->left, elements, count) ||
                   caculateSSLClientCertExpression(node->right, elements, count);
        default: return 0;
    }
}

void SSLCertTableInit(void) {
    std::lock_guard<std::mutex> lock(table_mutex);
    // Repeated calls keep the existing table and its records.
    if (cert_table == nullptr) cert_table = new std::map<in_addr_t, SSLCertRecord>;
}

// Adds one record for each usable address of the host. Returns 0, 1001 when the name has no
// address, 1002 when no address was usable, or 1003 when an address is already in the table;
// addresses added before the duplicate stay.
int SSLCertTableAdd(void *, const char *host, const char *label, int mode, const char *expression) {
    SSLCertTableInit();
    // Resolved before the mutex is taken, so a slow name lookup does not hold up
    // SSLCertTableLookup.
    const rez_library_dns::Resolved resolved = rez_library_dns::ResolveName(host != nullptr ? host : "");
    if (!resolved.found || resolved.addresses.empty()) return 1001;
    int result = 1002;
    for (const struct in_addr &address : resolved.addresses) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address, text, sizeof text);
        // All zeros and all ones read the same in either byte order, so the network-order value
        // needs no conversion.
        if (address.s_addr == INADDR_ANY || address.s_addr == INADDR_NONE) {
            HT_TRACE(HT_TRACE_ssl, "SSL......... SSLCertTableAdd: invalid IP address %s found for domain %s, skipping...\n",
                     text, host);
            continue;
        }
        // Built anew for each address, so that every record owns its label and tree and none is
        // shared.
        SSLCertRecord record = {heap_text(label), mode,
                                expression != nullptr && *expression != '\0' ? generateSSLClientCertLogicExpression(expression)
                                                                             : nullptr};
        HT_TRACE(HT_TRACE_ssl,
                 "SSL......... Adding to HashTable: IPaddr (string format) is %s, IPaddr (binary format) is %u, certLabel is %s, client certificate authentication %d\n",
                 text, address.s_addr, label != nullptr ? label : "", mode);
        std::lock_guard<std::mutex> lock(table_mutex);
        // emplace leaves an existing record untouched. On success the map's copy takes over the
        // two pointers; on a duplicate they still belong to this function and are freed.
        if (!cert_table->emplace(address.s_addr, record).second) {
            HTAlloc_free(record.label);
            SSLLogicNode_free(record.expression);
            return 1003;
        }
        result = 0;
    }
    return result;
}

// The address is in network order, as it was stored. The pointer goes to the record inside the map
// and remains usable after the mutex is released, because map entries do not move when others are
// added.
SSLCertRecord *SSLCertTableLookup(struct in_addr address) {
    std::lock_guard<std::mutex> lock(table_mutex);
    if (cert_table == nullptr) return nullptr;
    const auto found = cert_table->find(address.s_addr);
    return found != cert_table->end() ? &found->second : nullptr;
}

void EnableSSLCertLabels(void) { HTSSL_certLabelsEnabled = 1; }

// Zero in in_use marks a slot as free, so this empties all ten.
void SSLCRLTableInit(void) { std::memset(HTSSL_crlTable, 0, sizeof HTSSL_crlTable); }

// Fills the first free slot. Returns 0, 1 when all slots are taken, 2 when memory ran out, or 3
// when a setting is missing or the port is 0.
int SSLCRLTableAdd(void *, const char *server, int port, const char *user, const char *password) {
    if (server == nullptr || *server == '\0' || user == nullptr || *user == '\0' || password == nullptr ||
        *password == '\0' || port == 0) {
        HT_TRACE(HT_TRACE_ssl, "SSL......... Incorrect CRL LDAP Server directive");
        return 3;
    }
    for (SSLCRLEntry &entry : HTSSL_crlTable) {
        if (entry.in_use) continue;
        entry.server = heap_text(server);
        entry.user = heap_text(user);
        entry.password = heap_text(password);
        if (entry.server == nullptr || entry.user == nullptr || entry.password == nullptr) return 2;
        entry.port = port;
        // Set last, so a slot whose strings could not all be copied is not marked as used.
        entry.in_use = 1;
        return 0;
    }
    HT_TRACE(HT_TRACE_ssl, "SSL......... CRL LDAP Server number over 10, ignore");
    return 1;
}

int HTSSL_daysLeft(const char *valid_to, long now) {
    const long long seconds = valid_to != nullptr ? std::strtoll(valid_to, nullptr, 10) : 0;
    // Division drops the fraction: 172799 seconds ahead gives 1, 3600 seconds past gives 0, and
    // 90000 seconds past gives -1, the first value for which the mail says "expired". A null date
    // counts as 0, long past.
    return static_cast<int>((seconds - now) / 86400);
}

// Returns snprintf's count, the length the full text needs; a result of size or more means the
// text was cut.
int HTSSL_formatExpiryMail(const char *address, int days, char *buffer, int size) {
    if (days < 0)
        return std::snprintf(buffer, static_cast<size_t>(size),
                             "To: %s\nSubject: Your Trokit Certificate has expired\n\nYour SSL Certificate has expired. Please renew it.\n",
                             address);
    return std::snprintf(buffer, static_cast<size_t>(size),
                         "To: %s\nSubject: Your SSL Certificate is going to expire.\n\nYour SSL Certificate will be expired in %d %s. Please renew it.\n",
                         address, days, days == 1 ? "day" : "days");
}

// The address becomes the mail program's argument: one starting with "-"
// would be an option, control characters would start new header lines.
int HTSSL_safeMailAddress(const char *address) {
    if (address == nullptr || *address == '\0' || *address == '-') return 0;
    for (const char *p = address; *p != '\0'; ++p)
        if (std::iscntrl(static_cast<unsigned char>(*p))) return 0;
    return 1;
}

// Blocks until the mail program ends.
int SendMailToWebMaster(const char *address, int days) {
    if (!HTSSL_safeMailAddress(address)) return 0;
    char mail[1024];
    const int length = HTSSL_formatExpiryMail(address, days, mail, sizeof mail);
    // A text that does not fit is refused rather than sent cut short.
    if (length <= 0 || length >= static_cast<int>(sizeof mail)) return 0;
    int input[2];
    // Close-on-exec keeps the child's copy of the write end out of the mail program, which would
    // otherwise never see the end of its input. The dup2 copy on descriptor 0 does not inherit the
    // flag.
    if (pipe2(input, O_CLOEXEC) != 0) return 0;
    const pid_t child = fork();
    if (child < 0) {
        close(input[0]);
        close(input[1]);
        return 0;
    }
    if (child == 0) {
        dup2(input[0], 0);
        execl("/usr/lib/sendmail", "sendmail", "-t", address, static_cast<char *>(nullptr));
        // _exit skips the exit handlers and buffered output inherited from the parent. 127 tells
        // the parent that the program could not be started.
        _exit(127);
    }
    close(input[0]);
    const bool written = write(input[1], mail, static_cast<size_t>(length)) == length;
    // Must come before waitpid: the mail program reads until end of file, so both sides would wait
    // for each other.
    close(input[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as failure, but an exit code other than 127 still counts as sent.
    if (!written || !WIFEXITED(status) || WEXITSTATUS(status) == 127) return 0;
    HT_TRACE(HT_TRACE_ssl, "SSL......... Email has been sent\n");
    return 1;
}

}  // extern "C"
