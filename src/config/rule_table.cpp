// The directive table and the word functions. Lines are matched by their
// first word, or by their first two words for the two names that hold a blank.

#include "config/rule_table.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

// The position of a name is its id, so an entry added, removed or moved shifts the ids behind it.
// Two names, definepicsrule and defineserviceinfo, stand twice, and a lookup by name gives the
// first of the two positions. Id 0 is a real name, yet HTTPDGetMultiRules reads 0 as the end of
// its id array, so that name cannot be asked for there.
extern "C" const char *const RULESTR[RULESTR_COUNT + 1] = {
    "<application>", "<modulebegin>", "<moduleend>", "accesslog", "accesslogexcludemethod",
    "accesslogexcludemimetype", "accesslogexcludereturncode", "accesslogexcludeurl",
    "accesslogexcludeuseragent", "addblankicon", "adddiricon", "addencoding", "addicon", "addparenticon",
    "addtype", "addunknownicon", "adminport", "aggressivecaching", "appdef", "appendcrlftopost", "applenv",
    "appname", "approuteradminport", "approuterlocalqobport", "approuterretryinterval", "arrayname",
    "authentication", "authorization", "autocacherefresh", "bindspecific", "blocksize", "cacheaccesslog",
    "cachealgorithm", "cachebyincomingurl", "cacheclean", "cachedefaultexpiry", "cachedev", "cacheexpirycheck",
    "cachefilesizelimit", "cachelastmodifiedfactor", "cachelocaldomain", "cachemaxexpiry", "cacheminhold",
    "cachememory", "cachenoconnect", "cacheonly", "cachequeries", "cacherefreshtime", "cachetimemargin",
    "cacheunused", "caching", "clientbrowserintelligence", "clientlinkspeed", "compressage", "compresscommand",
    "compressdeleteage", "connectionpool", "context-root", "continuecaching", "defaultfscp", "defaultnetcp",
    "definelbservice", "definepicsrule", "definepicsrule", "defineservice", "defineserviceinfo",
    "defineserviceinfo", "defprot", "delayperiod", "delveacrosshosts", "delvedepth", "delveinto", "deny",
    "direct", "dirshowbytes", "dirshowcase", "dirshowdate", "dirshowdescription", "dirshowgroup",
    "dirshowhidden", "dirshowicons", "dirshowmaxdescrlength", "dirshowmaxlength", "dirshowminlength",
    "dirshowmode", "dirshowowner", "dirshowsize", "disable", "disinheritenv", "distributiontype", "dns-lookup",
    "earname", "enable", "enablejavaservletsupport", "error", "errorlog", "errorpage", "eventlog", "exec",
    "fail", "filteractiveperiodonefrom", "filteractiveperiodoneuntil", "filteractiveperiodtwofrom",
    "filteractiveperiodtwountil", "filteractiveweekdays", "filteradditionalurl", "filtercyberpatrollist",
    "filtercyberpatrolonoff", "filtercyberpatrolrulemask", "filterexceptionurl", "flexiblesocks", "ftpurlpath",
    "ftp_proxy", "gc", "gc advisor", "gchighwater", "gclowwater", "globalbrowserintelligence",
    "globallinkspeed", "gopher_proxy", "groupid", "hardthrottling", "historyfilepath", "hostname",
    "headerservername", "http_proxy", "https_proxy", "httpfailoverstatuscodes", "identitycheck",
    "idlethreadtimeout", "ignoreurl", "imbeds", "inheritenv", "inputtimeout", "installpath",
    "javainstallationroot", "keyfile", "keyring", "keyringstash", "labelsfor", "ldapinfo", "listenbacklog",
    "load", "loadinlineimages", "loadtopcached", "loadurl", "log", "logarchive", "logtogui", "logtosyslog",
    "map", "maxactivejavathreads", "maxactivethreads", "maxcontentlengthbuffer", "maxpersistrequest",
    "maxqueuedepth", "maxruntime", "maxurls", "member", "midnight", "monitorwatchlist", "nametrans",
    "no_proxy", "nocaching", "nolog", "nonquendilableuri", "noproxyheader", "normalmode", "nothrottlehost",
    "numclients", "objecttype", "outboundproxypersistence", "outputtimeout", "pacfilepath", "pass",
    "persisttimeout", "picsdblookup", "pidfile", "port", "postauth", "postexit", "preexit", "protect",
    "protection", "proxy", "proxy advisor", "proxyaccesslog", "proxyfrom", "proxyignorenocache",
    "proxypersistence", "proxysendclientaddress", "proxyuseragent", "pureproxy", "purgeage", "purgesize",
    "rcaconfigfile", "readtimeout", "redirect", "scripttimeout", "sendhttp10outbound", "serverinit",
    "serverroot", "serverterm", "service", "servlet", "servletdir", "servletlog", "servlettrusteddir",
    "shttp_proxy", "significanturlterminator", "qrm", "qrmrecordinginterval", "snmp", "snmpcommunity", "sockd",
    "sslcaching", "sslcipherspec", "sslclientauth", "sslenable", "sslmode", "sslport", "sslservercert",
    "ssltunneling", "sslv2timeout", "sslv3timeout", "ssl_x500_ca_roots", "ssl_x500_host", "ssl_x500_password",
    "ssl_x500_port", "ssl_x500_userid", "suffixcasesense", "throttlereceive", "throttlerexmit", "throttlesend",
    "transparentproxy", "transmogrifier", "transmogrifiedwarning", "updateproxy", "userid", "username",
    "usernameoe", "version", "wais_proxy", "qob_conf_file", "webmasteremail", "welcome", nullptr,
};

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Here '#' ends a word even without a blank before it: "pass#note" is the word "pass". WordEnd and
// GetField do not stop at '#' and keep "pass#note" whole.
bool EndsTokenWord(char c) { return c == '\0' || IsBlank(c) || c == '#'; }

const char *SkipBlanks(const char *text) {
    while (IsBlank(*text)) ++text;
    return text;
}

// Gives 0 at a blank, at '#' and at the end of the text, so callers skip leading blanks first.
size_t TokenWordLength(const char *text) {
    size_t length = 0;
    while (!EndsTokenWord(text[length])) ++length;
    return length;
}

const char *WordEnd(const char *text) {
    while (*text != '\0' && !IsBlank(*text)) ++text;
    return text;
}

// "GC Advisor ..." (one space between) is never a line of "gc", nor
// "Proxy Advisor ..." one of "proxy".
bool IsAdvisorLine(const char *word_end) {
    if (*word_end != ' ') return false;
    const char *second = word_end + 1;
    // The length is tested as well as the letters, so "gc advisory", whose second word has 8
    // characters, stays a line of "gc".
    return WordEnd(second) - second == 7 && strncasecmp(second, "advisor", 7) == 0;
}

}  // namespace

extern "C" {

// Compares the whole text, so the name must come without blanks or arguments around it.
int HTTPDRuleToID(const char *name) {
    if (name == nullptr) return -1;
    for (int id = 0; id < RULESTR_COUNT; ++id)
        if (strcasecmp(RULESTR[id], name) == 0) return id;
    return -1;
}

int HTTPDRuleMatch(const char *line, int id) {
    if (line == nullptr || id < 0 || id >= RULESTR_COUNT) return 0;
    const char *name = RULESTR[id];
    const char *start = SkipBlanks(line);
    const char *end = WordEnd(start);
    const bool two_words = std::strcmp(name, "gc advisor") == 0 || std::strcmp(name, "proxy advisor") == 0;
    // The second word is taken to start right after one separator. For "gc advisor" the span then
    // has the needed 10 characters with a single blank between, and the comparison below accepts
    // just a space there.
    if (two_words && *end != '\0') end = WordEnd(end + 1);
    const size_t length = std::strlen(name);
    // Without the length test "passthru" would match "pass", because the comparison stops after
    // the length of the directive name.
    if (static_cast<size_t>(end - start) != length || strncasecmp(start, name, length) != 0) return 0;
    // The first word of "Proxy Advisor a:b" alone equals "proxy", so without this test the line
    // would be found under both ids.
    if ((std::strcmp(name, "gc") == 0 || std::strcmp(name, "proxy") == 0) && IsAdvisorLine(end)) return 0;
    return 1;
}

int TokenMatch(const char *first, const char *second) {
    if (first == nullptr || second == nullptr) return 0;
    first = SkipBlanks(first);
    second = SkipBlanks(second);
    const size_t length = TokenWordLength(first);
    // Two empty words do not match. RuleSame relies on this: a match means that both texts hold at
    // least one word to move past.
    return length != 0 && length == TokenWordLength(second) && strncasecmp(first, second, length) == 0;
}

// Returns a pointer into the given text, not a copy. From "a b # c" it gives "b # c", and from
// there null, since a comment counts as the end.
const char *TokenNext(const char *text) {
    if (text == nullptr) return nullptr;
    text = SkipBlanks(text);
    if (*text == '\0' || *text == '#') return nullptr;
    text = SkipBlanks(text + TokenWordLength(text));
    if (*text == '\0' || *text == '#') return nullptr;
    return text;
}

// Compares two lines word by word, without regard to case, amount of blanks or trailing comment:
// "Pass /a  /b # x" and "pass /A /b" are the same.
int RuleSame(const char *first, const char *second) {
    if (first == nullptr || second == nullptr) return 0;
    for (;;) {
        first = SkipBlanks(first);
        second = SkipBlanks(second);
        const bool first_done = *first == '\0' || *first == '#';
        const bool second_done = *second == '\0' || *second == '#';
        // One text ending before the other makes them differ. Two texts that are blank or hold
        // just a comment count as the same.
        if (first_done || second_done) return first_done && second_done;
        if (!TokenMatch(first, second)) return 0;
        first = TokenNext(first);
        second = TokenNext(second);
        // TokenNext gives null after the last word, so the loop has to end here, before the next
        // round would read through that pointer.
        if (first == nullptr || second == nullptr) return first == nullptr && second == nullptr;
    }
}

// The result is the first matching node of the given list itself and stays owned by that list.
ConfigLine *RuleFound(const char *line, ConfigLine *list) {
    if (line == nullptr) return nullptr;
    for (; list != nullptr; list = list->next)
        if (RuleSame(line, list->text)) return list;
    return nullptr;
}

const char *GetField(const char *line, int n) {
    thread_local std::array<std::string, 4> buffers;
    thread_local size_t next_buffer = 0;
    std::string &field = buffers[next_buffer];
    // The turn moves on with every call, even for a null line, so the results of four calls can
    // stand side by side in one expression.
    next_buffer = (next_buffer + 1) % buffers.size();
    field.clear();
    if (line == nullptr || n < 1) return field.c_str();
    const char *separators = " \r\n\t";
    const char *p = line;
    // Fields count from 1 and '#' has no special meaning here: field 3 of "Pass /a # x" is "#". A
    // line with fewer fields gives an empty text.
    for (int index = 1;; ++index) {
        p += std::strspn(p, separators);
        if (*p == '\0') return field.c_str();
        const size_t length = std::strcspn(p, separators);
        if (index == n) {
            field.assign(p, length);
            return field.c_str();
        }
        p += length;
    }
}

// Skips the current field and the blanks behind it. At the end it returns a pointer to the closing
// zero, where TokenNext would return null. Line ends are not separators here and count as part of
// a field.
const char *PointToNextField(const char *text) {
    if (text == nullptr) return nullptr;
    while (*text == ' ' || *text == '\t') ++text;
    while (*text != '\0' && *text != ' ' && *text != '\t') ++text;
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

// Both blanks and '@' separate tokens, so "user@host" gives "user". A text made up of separators
// alone gives an empty new text, not null.
char *getToken(const char *text) {
    if (text == nullptr || *text == '\0') return nullptr;
    while (IsBlank(*text) || *text == '@') ++text;
    size_t length = 0;
    while (text[length] != '\0' && !IsBlank(text[length]) && text[length] != '@') ++length;
    return strndup(text, length);
}

// Copies the whole text, line ends included.
char *getLine(const char *text) {
    if (text == nullptr || *text == '\0') return nullptr;
    return strdup(text);
}

char *StripCRLF(char *text) {
    // Cuts at the first CR or LF, so anything behind it is dropped too, not just a trailing line
    // end.
    if (text != nullptr) text[std::strcspn(text, "\r\n")] = '\0';
    return text;
}

// Trailing quotes are cut off in place, but leading ones are skipped by moving the pointer. The
// result may thus point past the start of the buffer, and the caller must free the original
// pointer, not this one.
char *StripQuotes(char *text) {
    if (text == nullptr) return nullptr;
    while (*text == '"') ++text;
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == '"') text[--length] = '\0';
    return text;
}

void ConvertChars(char *text, const char *set, char replacement) {
    if (text == nullptr || set == nullptr) return;
    // The loop stops at the closing zero before strchr sees it. strchr would find that zero in any
    // set, and the end of the text would be overwritten.
    for (; *text != '\0'; ++text)
        if (std::strchr(set, *text) != nullptr) *text = replacement;
}

char *strupr(char *text) {
    if (text == nullptr) return nullptr;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can have.
    for (char *p = text; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}

// Unlike most functions above, this one and strnicmp do not test for null; both texts must be
// valid.
int stricmp(const char *first, const char *second) { return strcasecmp(first, second); }

int strnicmp(const char *first, const char *second, size_t count) { return strncasecmp(first, second, count); }

}  // extern "C"
