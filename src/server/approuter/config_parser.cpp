/*
 * Extracts the router's section from the proxy's configuration file and turns it into port and
 * interval settings and application definitions. parseAppRouterConfig looks for the section,
 * gathers its tokens into one blank-separated text without comments, and passes that to
 * findModuleDirectives, which walks the name and value pairs and hands each to StoreSetting or
 * parseApplicationDef. initAppRouterParser must run first and termAppRouterParser releases the
 * buffer afterwards, while the settings remain. Nothing here is locked, so parsing has to finish
 * before other threads read the settings, as it does in approuter_init.
 */
#include "config_parser.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <cstdio>

#include "debug.h"
#include "pair_scanner.h"
#include "rule_engine.h"

using approuter::NameIs;
using approuter::PairStatus;
using approuter::ScannedPair;
using approuter::ScanPair;

namespace {

constexpr std::size_t kBlockBufferSize = 16384;
constexpr std::size_t kGatherStep = 4096;
constexpr std::size_t kMaxToken = 1024;

// Owned here, from initAppRouterParser until termAppRouterParser. Null means that parsing is not
// possible.
char *blockBuffer = nullptr;
std::size_t blockLimit = 0;  // the part of the buffer gathering may use
// The size really allocated. blockLimit never exceeds it and can grow up to it without a new
// allocation.
std::size_t blockCapacity = 0;
int retryInterval = 0;
int adminPort = 0;
int localQobPort = 0;

void SystemError(const char *text) { AR_DEBUG(1, "%s: %s\n", text, strerror(errno)); }

enum class TokenStatus { Token, End, TooLong };

// Reads one blank-separated token. A newline that ends it stays unread, so a
// comment token's line is skipped and no further.
TokenStatus ReadToken(FILE *file, std::string &token) {
    token.clear();
    int c;
    // Newlines are skipped like blanks, so one left unread by the previous call does no harm.
    while ((c = fgetc(file)) != EOF && isspace(c)) {}
    if (c == EOF) return TokenStatus::End;
    do {
        token.push_back(static_cast<char>(c));
        // The rest of an overlong token is still read, so that the caller can log its full length.
        if (token.size() > kMaxToken) {
            while ((c = fgetc(file)) != EOF && !isspace(c)) token.push_back(static_cast<char>(c));
            return TokenStatus::TooLong;
        }
    } while ((c = fgetc(file)) != EOF && !isspace(c));
    if (c == '\n') ungetc(c, file);
    return TokenStatus::Token;
}

void SkipLine(FILE *file) {
    int c;
    while ((c = fgetc(file)) != EOF && c != '\n') {}
}

// Zero means stored; an unknown name or a bad value gives -7, which ends the whole parse.
int StoreSetting(const ScannedPair &pair) {
    int *target = nullptr;
    if (NameIs(pair.name, "approuterretryinterval")) target = &retryInterval;
    else if (NameIs(pair.name, "approuteradminport")) target = &adminPort;
    else if (NameIs(pair.name, "approuterlocalqobport")) target = &localQobPort;
    if (target == nullptr) {
        AR_DEBUG(1, "cfgParser... unknown name [%s].\n", pair.name.c_str());
        return -7;
    }
    // Only digits get through, so an empty value or "-1" is refused and atoi never sees a sign or
    // a blank.
    if (!isAllDigitStr(pair.value.c_str())) {
        AR_DEBUG(1, "cfgParser... value[%s] contains non digit character.\n", pair.value.c_str());
        return -7;
    }
    *target = atoi(pair.value.c_str());
    return 0;
}

}  // namespace

extern "C" {

// This and the next two are 0 until a configuration sets them, and the users of the ports replace
// 0 with defaults of their own.
int getAppRouterRetryInt(void) { return retryInterval; }
int getAppRouterAdminPort(void) { return adminPort; }
int getAppRouterLocalQOBPort(void) { return localQobPort; }

// Changes the text in place, ASCII letters only, and returns 1 if it altered anything. Null gives
// 0.
int toLowerCaseStr(char *text) {
    int changed = 0;
    for (; text != nullptr && *text != '\0'; ++text) {
        if (*text >= 'A' && *text <= 'Z') {
            *text = static_cast<char>(*text - 'A' + 'a');
            changed = 1;
        }
    }
    return changed;
}

// Hyphens and angle brackets count as letters here, so "<application>" passes. The cast matters
// because isalpha is undefined for negative char values.
int isAllAlphaStr(const char *text) {
    if (text == nullptr || *text == '\0') return 0;
    for (; *text != '\0'; ++text)
        if (!isalpha(static_cast<unsigned char>(*text)) && *text != '-' && *text != '<' && *text != '>') return 0;
    return 1;
}

int isAllDigitStr(const char *text) {
    // Empty text is refused too, so a caller that converts the text can rely on at least one
    // digit.
    if (text == nullptr || *text == '\0') return 0;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9') return 0;
    return 1;
}

int initAppRouterParser(void) {
    // Clears the settings of an earlier run, so a value removed from the file falls back to its
    // default.
    retryInterval = adminPort = localQobPort = 0;
    initRuleEngine();
    // Lets the function run again without leaking the earlier buffer.
    free(blockBuffer);
    blockBuffer = static_cast<char *>(malloc(kBlockBufferSize));
    if (blockBuffer == nullptr) {
        SystemError("AppRouter... failed on malloc in initAppRouterParser");
        return -4;
    }
    blockLimit = kGatherStep;
    blockCapacity = kBlockBufferSize;
    return 0;
}

// Clearing the pointer makes a later parse fail with -8 instead of using freed memory, and allows
// a second call.
int termAppRouterParser(void) {
    free(blockBuffer);
    blockBuffer = nullptr;
    blockLimit = 0;
    return 0;
}

// Uses LC_ALL to choose a directory: "de_DE" leads to /etc/kovproxy/de_DE/kovproxy.conf. A path
// longer than the buffer is cut, and the result is still 0.
int getConfigFilePath(char *buffer, int size) {
    if (buffer == nullptr || size < 1) return -1;
    const char *locale = getenv("LC_ALL");
    if (locale == nullptr) {
        printf("AppRouter... No language locale is set, en_US is the default.\n");
        snprintf(buffer, size, "%s", "/etc/kovproxy.conf");
        return 0;
    }
    printf("AppRouter... You are running in %s environment\n", locale);
    if (strncmp(locale, "en_US", 4) == 0) snprintf(buffer, size, "%s", "/etc/kovproxy.conf");
    else snprintf(buffer, size, "/etc/kovproxy/%s/kovproxy.conf", locale);
    return 0;
}

int parseAppRouterConfig(const char *path) {
    AR_DEBUG(1, "cfgParser... parseAppRouterConfig() is being called.\n");
    if (blockBuffer == nullptr) return -8;
    if (path == nullptr) path = "/etc/kovproxy.conf";
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        AR_DEBUG(1, "cfgParser... failed on opening %s\n", path);
        SystemError("AppRouter... failed on fopen in parseAppRouterConfig");
        return -5;
    }
    std::string token;
    bool after_begin = false;
    int count = 0;
    for (;;) {
        TokenStatus status = ReadToken(file, token);
        if (status == TokenStatus::End) break;
        if (status == TokenStatus::TooLong) {
            AR_DEBUG(1, "cfgParser... no line space(%d) for buffer(%d).\n", (int)kMaxToken, (int)token.size());
            fclose(file);
            return -4;
        }
        AR_DEBUG(3, "cfgParser... (%i) : %s\n", ++count, token.c_str());
        // Uses the flag from the previous token before the next line updates it, so the two must
        // stay in this order. The section counts only if its name directly follows
        // "<ModuleBegin>"; any token in between cancels the match.
        bool begins = after_begin && token == "ApplicationProxy";
        after_begin = token == "<ModuleBegin>";
        if (!begins) continue;

        AR_DEBUG(2, "cfgParser... find our ModuleBegin.\n");
        std::size_t used = 0;
        bool ended = false;
        while ((status = ReadToken(file, token)) != TokenStatus::End) {
            if (status == TokenStatus::TooLong) {
                AR_DEBUG(1, "cfgParser... no line space(%d) for buffer(%d).\n", (int)kMaxToken, (int)token.size());
                fclose(file);
                return -4;
            }
            // A token that starts with '#' drops the rest of its line, even after other tokens.
            // Inside a token, as in "a#b", the character is ordinary text.
            if (token[0] == '#') {
                AR_DEBUG(3, "cfgParser... find comment line.\n");
                SkipLine(file);
                continue;
            }
            if (token == "<ModuleEnd>") {
                AR_DEBUG(2, "cfgParser... find our ModuleEnd.\n");
                ended = true;
                break;
            }
            // The 2 leaves room for the blank after the token and for the final zero. With 4000
            // bytes used, a 95-character token needs 4097, more than the first limit of 4096, so
            // the limit becomes 4096 + 95 + 4096 = 8287. That still fits the 16384 allocated, and
            // only the limit moves.
            if (used + token.size() + 2 > blockLimit) {
                AR_DEBUG(1, "cfgParser... try to get more buf space.\n");
                std::size_t wanted = blockLimit + token.size() + kGatherStep;
                if (wanted > blockCapacity) {
                    // The result goes into a separate pointer because a failed realloc leaves the
                    // old block allocated; blockBuffer keeps it for termAppRouterParser to free.
                    char *grown = static_cast<char *>(realloc(blockBuffer, wanted));
                    if (grown == nullptr) {
                        AR_DEBUG(1, "CfgParser... Can no realloc more buffer space.");
                        SystemError("AppRouter... Can no realloc more buffer space.");
                        fclose(file);
                        return -4;
                    }
                    blockBuffer = grown;
                    blockCapacity = wanted;
                }
                blockLimit = wanted;
            }
            memcpy(blockBuffer + used, token.data(), token.size());
            used += token.size();
            blockBuffer[used++] = ' ';
            AR_DEBUG(3, "cfgParser... (%i) buffer space left.\n", (int)(blockLimit - used));
        }
        // A section without its end is not used at all; the function ends with -1, as if there
        // were none.
        if (!ended) {
            AR_DEBUG(1, "cfgParser... Can not find ModuleEnd.\n");
            break;
        }
        // The terminator replaces the last blank: "a b " with 4 bytes used becomes "a b" with
        // length 3. An empty section has no blank to remove.
        if (used > 0) --used;  // the blank after the last token
        blockBuffer[used] = '\0';
        fclose(file);
        // Returns from inside the loop, so only the first matching section is read.
        return findModuleDirectives(blockBuffer, static_cast<int>(used));
    }
    AR_DEBUG(1, "cfgParser... Can not find module section for approuter.\n");
    fclose(file);
    return -1;
}

// Stops at the first error and returns its code, but settings stored before that point keep their
// new values.
int findModuleDirectives(const char *text, int length) {
    if (text == nullptr || length < 0) return -7;
    AR_DEBUG(3, "cfgParser... Module section:(%i)\n[%s]\n", length, text);
    std::size_t position = 0;
    int result = 0;
    for (;;) {
        // ScanPair moves position forward, so each round continues where the last one stopped.
        ScannedPair pair = ScanPair(text, static_cast<std::size_t>(length), &position);
        switch (pair.status) {
        case PairStatus::End: return result;
        case PairStatus::EndsInName:
            AR_DEBUG(1, "cfgParser... Module section ends while looking for a name\n");
            return -7;
        case PairStatus::NameTooLong:
            AR_DEBUG(1, "cfgParser... Need more space(%d) for origName(%d).\n", 511, (int)pair.length);
            return -4;
        case PairStatus::ValueTooLong:
            AR_DEBUG(1, "cfgParser... Need more space(%d) for value(%d).\n", 511, (int)pair.length);
            return -4;
        case PairStatus::BadName:
            AR_DEBUG(1, "cfgParser... name[%s] contains non alphabat character.\n", pair.name.c_str());
            return -7;
        case PairStatus::Pair: break;
        }
        AR_DEBUG(3, "cfgParser... use delimiter [%c] for name\n", pair.name_delimiter);
        AR_DEBUG(2, "cfgParser... Name: [%s]\n", pair.name.c_str());
        AR_DEBUG(3, "cfgParser... use delimiter [%c] for value\n", pair.value_delimiter);
        AR_DEBUG(2, "cfgParser... Value: [%s]\n", pair.value.c_str());
        // The first character chooses the handler: '<' must be an application block, 'a' is tried
        // as a setting, and any other start is an error.
        if (pair.name[0] == '<') {
            if (!NameIs(pair.name, "<application>")) {
                AR_DEBUG(1, "cfgParser... unknown name [%s].\n", pair.name.c_str());
                return -7;
            }
            // The pair's value is the application's whole definition, which parseApplicationDef
            // takes apart. A nonzero result leaves at once, so the value returned at the end of
            // the text is 0.
            result = parseApplicationDef(pair.value.c_str(), static_cast<int>(pair.value.size()));
            if (result != 0) return result;
        } else if (pair.name[0] == 'a') {
            if (int rc = StoreSetting(pair); rc != 0) return rc;
        } else {
            AR_DEBUG(1, "cfgParser... Unknown name [%s].\n", pair.name.c_str());
            return -7;
        }
    }
}

}  // extern "C"
