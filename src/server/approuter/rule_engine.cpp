/*
 * Turns the text of one application section into an entry of the application table plus rules in
 * the context and denied tables. Each section is scanned twice: the first run claims the entry,
 * the second stores the settings and rules. A rule becomes a node that sits on the primary chain
 * of its application's index and on the secondary chain of its own length. Both rule tables must
 * exist before a section with rules is read; initRuleEngine resets the application entries but
 * leaves those tables alone.
 */
#include "rule_engine.h"

#include <stdlib.h>
#include <string.h>

#include "debug.h"
#include "pair_scanner.h"

using approuter::NameIs;
using approuter::PairStatus;
using approuter::ScannedPair;
using approuter::ScanPair;

namespace {

struct AppMetaData {
    int state;
    int codeCount;
    int codes[AR_MAX_FAILOVER_CODES];
};

AppMetaData appMetaDataTable[AR_MAX_APPLICATIONS];
// Number of entries in use. The newest entry, appCount - 1, also gives the primary chain its rules
// go to.
int appCount = 0;
std::string lastEarName;  // owner of the rules of a section without a name

// Zeroed memory leaves both keys null, so FreeRule also works on a rule whose keys were never
// filled in.
void *AllocRule() { return calloc(1, sizeof(RuleNode)); }

int FreeRule(void *rule) {
    if (rule == nullptr) return 1;
    auto *node = static_cast<RuleNode *>(rule);
    free(node->primaryKey);
    free(node->secondaryKey);
    free(node);
    return 0;
}

// Compares only as many characters as the stored rule has, so the rule acts as a prefix: "/shop"
// returns 0 for the key "/shop/cart". A null argument or key leaves rc at 1, which matchTWILL
// turns into -7, so it does not count as a match.
int MatchRule(void *rule, void *key, int *rc) {
    auto *node = static_cast<RuleNode *>(rule);
    auto *wanted = static_cast<RuleNode *>(key);
    *rc = 1;
    if (node == nullptr) return -1;
    if (wanted == nullptr) return -2;
    if (node->secondaryKey == nullptr) return -3;
    if (wanted->secondaryKey == nullptr) return -4;
    *rc = 0;
    return strncmp(node->secondaryKey, wanted->secondaryKey, strlen(node->secondaryKey));
}

char *PrintRule(void *, int *rc) {
    *rc = 0;
    // A null text makes printTWILL write a line of its own instead.
    return nullptr;
}

struct RuleKind {
    // A pointer, because the table number is still -1 when the constants below are set up and gets
    // its real value later.
    int *table;
    NodeFunc *functions;
    const char *alloc_failed;
    const char *before_setting;
    const char *pri_failed;
    const char *sec_failed;
};

const RuleKind kContextKind{&ctxRuleTable, &CtxNodeFunc, "CtxRuleEng.. can not allocate list [rc:%d].\n",
                            "CtxRuleEng.. before setting ctx node [h:%d i:%d]).\n",
                            "CtxRuleEng.. insertTWITonPri returns [rc:%d].\n",
                            "CtxRuleEng.. insertTWITonPri returns [rc:%d].\n"};
const RuleKind kDeniedKind{&notRuleTable, &NotNodeFunc, "ctxRuleEng.. can not allocate list [rc:%d].\n",
                           "CtxRuleEng.. before setting Not node [h:%d i:%d]).\n",
                           "ctxRuleEng.. insertTWITonPri returns [rc:%d].\n",
                           "ctxRuleEng.. insertTWITonSec returns [rc:%d].\n"};

// A node that never reached a chain is released at once.
void Discard(TWILL *node, NodeFunc *functions) {
    // freeTWILL refuses a node that is not marked released. It frees the rule and destroys the
    // mutex but leaves the node's own memory, hence the free after it.
    node->state = TWILL_RELEASED;
    if (freeTWILL(node, functions) == 0) free(node);
}

int StoreRule(const RuleKind &kind, const char *ear_name, const std::string &rule) {
    int rc = 0;
    TWILL *node = allocTWILL(kind.functions, &rc);
    if (node == nullptr) {
        AR_DEBUG(1, kind.alloc_failed, rc);
        return -4;
    }
    // Before the first application this is -1, which insertTWITonPri rejects, so the rule is
    // discarded and the result is -9.
    int index = appCount - 1;
    AR_DEBUG(3, kind.before_setting, *kind.table, index);
    auto *data = static_cast<RuleNode *>(node->node);
    data->primaryKey = strdup(ear_name != nullptr ? ear_name : "");
    if (data->primaryKey == nullptr) {
        AR_DEBUG(1, "CtxRuleEng.. can not strdup [%s] for primaryKey.\n", ear_name);
        Discard(node, kind.functions);
        return -4;
    }
    AR_DEBUG(3, "CtxRuleEng.. primaryKey [%s]\n", data->primaryKey);
    data->secondaryKey = strdup(rule.c_str());
    if (data->secondaryKey == nullptr) {
        AR_DEBUG(1, "CtxRuleEng.. can not strdup [%s] for secondaryKey.\n", rule.c_str());
        Discard(node, kind.functions);
        return -4;
    }
    AR_DEBUG(3, "CtxRuleEng.. secondaryKey [%s]\n", data->secondaryKey);
    rc = insertTWITonPri(*kind.table, node, index);
    if (rc != 0) {
        AR_DEBUG(1, kind.pri_failed, rc);
        Discard(node, kind.functions);
        return -9;
    }
    // The chain number is the rule's length, so "/shop" goes to chain 5. If this fails the node is
    // already on the primary chain and must stay allocated; termTWIT frees it from there.
    rc = insertTWITonSec(*kind.table, node, static_cast<int>(rule.size()));
    if (rc != 0) {
        AR_DEBUG(1, kind.sec_failed, rc);
        return -9;
    }
    return 0;
}

void AddFailoverCodes(AppMetaData &app, const std::string &value) {
    // strtok_r writes terminators into the text it splits, so it gets a copy. "500, 503" gives 500
    // and 503, as neighbouring separators count as one.
    std::string list = value;
    char *saved = nullptr;
    for (char *piece = strtok_r(list.data(), "\t\n, ", &saved); piece != nullptr;
         piece = strtok_r(nullptr, "\t\n, ", &saved)) {
        AR_DEBUG(2, "CtxRuleEng.. Failover Code is found [%s]\n", piece);
        // Codes past the sixteenth are logged but not stored, and a piece that does not start with
        // a number is stored as 0.
        if (app.codeCount < AR_MAX_FAILOVER_CODES) app.codes[app.codeCount++] = atoi(piece);
    }
}

// The first run's error texts differ from the block reader's for lengths only.
int FirstRunError(const ScannedPair &pair) {
    // Pair and End both give 0, so the callers test for End themselves before they use the pair.
    switch (pair.status) {
    case PairStatus::NameTooLong:
        AR_DEBUG(1, "CtxRuleEng.. Need more space (%d) for origName(%d).\n", 511, (int)pair.length);
        return -4;
    case PairStatus::ValueTooLong:
        AR_DEBUG(1, "CtxRuleEng.. Need more space (%d) for value(%d).\n", 511, (int)pair.length);
        return -4;
    case PairStatus::BadName:
        AR_DEBUG(1, "cfgParser... name[%s] contains non alphabat character.\n", pair.name.c_str());
        return -7;
    case PairStatus::EndsInName: return -7;
    default: return 0;
    }
}

}  // namespace

extern "C" {

// -1 is never a valid table number, so an insertion before the tables are created fails with rc 7.
int ctxRuleTable = -1;
int notRuleTable = -1;
NodeFunc CtxNodeFunc{allocContextRule, freeContextRule, matchContextRule, printContextRule};
NodeFunc NotNodeFunc{allocDeniedRule, freeDeniedRule, matchDeniedRule, printDeniedRule};

void *allocContextRule(void) { return AllocRule(); }
int freeContextRule(void *rule) { return FreeRule(rule); }
int matchContextRule(void *rule, void *key, int *rc) { return MatchRule(rule, key, rc); }
char *printContextRule(void *rule, int *rc) { return PrintRule(rule, rc); }
void *allocDeniedRule(void) { return AllocRule(); }
int freeDeniedRule(void *rule) { return FreeRule(rule); }
int matchDeniedRule(void *rule, void *key, int *rc) { return MatchRule(rule, key, rc); }
char *printDeniedRule(void *rule, int *rc) { return PrintRule(rule, rc); }

int initRuleEngine(void) {
    appCount = 0;
    lastEarName.clear();
    // An application counts as enabled until its section says otherwise.
    for (auto &app : appMetaDataTable) app = AppMetaData{1, 0, {}};
    return 0;
}

int getAppCount(void) { return appCount; }

// The limit is the number of applications read, not just the capacity of the table.
static bool ValidApp(int i) { return i >= 0 && i < AR_MAX_APPLICATIONS && i < appCount; }

int getAppState(int i) { return ValidApp(i) ? appMetaDataTable[i].state : -1; }
int getAppFailoverCodeCount(int i) { return ValidApp(i) ? appMetaDataTable[i].codeCount : -1; }

int getAppFailoverCode(int i, int j) {
    // Codes from an earlier section can remain in the array past codeCount; they are not handed
    // out.
    if (!ValidApp(i) || j < 0 || j >= AR_MAX_FAILOVER_CODES || j >= appMetaDataTable[i].codeCount) return -1;
    return appMetaDataTable[i].codes[j];
}

int parseApplicationDef(const char *text, int length) {
    AR_DEBUG(1, "cfgParser... parseApplicationDef() is being called.\n");
    if (text == nullptr || length < 0) return -7;
    AR_DEBUG(3, "cfgParser... Application section:(%i)\n[%s]\n", length, text);
    std::size_t size = static_cast<std::size_t>(length);
    std::string ear_name;
    bool found_ear = false;
    std::size_t position = 0;
    // Going through the whole section first reports a scan error before any rule is stored, and
    // finds the name even when rules stand before it in the text.
    for (;;) {
        ScannedPair pair = ScanPair(text, size, &position);
        if (pair.status == PairStatus::End) break;
        if (int rc = FirstRunError(pair); rc != 0) return rc;
        AR_DEBUG(2, "CtxRuleEng.. Name (first run): [%s]\n", pair.name.c_str());
        AR_DEBUG(2, "CtxRuleEng.. Value (first run): [%s]\n", pair.value.c_str());
        // The first earname wins; a repeated one does not claim another entry.
        if (!NameIs(pair.name, "earname") || found_ear) continue;
        if (appCount >= AR_MAX_APPLICATIONS) return -4;
        ear_name = pair.value;
        found_ear = true;
        appMetaDataTable[appCount++] = AppMetaData{1, 0, {}};
        AR_DEBUG(2, "CtxRuleEng.. EarName is found [%s]\n", ear_name.c_str());
    }

    // A section without a name attaches its rules to the application before it.
    int index = appCount - 1;
    // Kept between calls, so that a later section without a name gets the owner name that belongs
    // to the index it reuses.
    if (found_ear) lastEarName = ear_name;
    const char *owner = lastEarName.c_str();
    // Codes within one section add up, but a further section for the same application starts the
    // list again.
    if (index >= 0) appMetaDataTable[index].codeCount = 0;

    position = 0;
    for (;;) {
        ScannedPair pair = ScanPair(text, size, &position);
        if (pair.status == PairStatus::End) return 0;
        if (int rc = FirstRunError(pair); rc != 0) return rc;
        AR_DEBUG(3, "CtxRuleEng.. Use delimiter [%c]\n", pair.value_delimiter);
        AR_DEBUG(2, "CtxRuleEng.. Name (second run): [%s]\n", pair.name.c_str());
        AR_DEBUG(2, "CtxRuleEng.. Value (second run): [%s]\n", pair.value.c_str());
        int rc = 0;
        if (NameIs(pair.name, "context-root")) {
            AR_DEBUG(2, "CtxRuleEng.. CtxRule is found [%s]\n", pair.value.c_str());
            rc = StoreRule(kContextKind, owner, pair.value);
        } else if (NameIs(pair.name, "distributiontype") || NameIs(pair.name, "earname")) {
            // Known names with nothing to do here: the earname was handled in the first run, and
            // the distribution type has no effect.
            continue;
        } else if (NameIs(pair.name, "enable")) {
            AR_DEBUG(2, "CtxRuleEng.. Enable is found [%s]\n", pair.value.c_str());
            char first = pair.value.empty() ? 0 : pair.value[0];
            // Only the first character counts: "1" and "Yes" enable the application, while "true"
            // or an empty value disables it.
            if (index >= 0) appMetaDataTable[index].state = (first == '1' || first == 'Y' || first == 'y') ? 1 : 0;
        } else if (NameIs(pair.name, "httpfailoverstatuscode")) {
            AR_DEBUG(2, "CtxRuleEng.. Failover String is found [%s]\n", pair.value.c_str());
            if (index >= 0) AddFailoverCodes(appMetaDataTable[index], pair.value);
        } else if (NameIs(pair.name, "nonquendilableuri")) {
            AR_DEBUG(2, "CtxRuleEng.. NotRule is found [%s]\n", pair.value.c_str());
            rc = StoreRule(kDeniedKind, owner, pair.value);
        } else {
            AR_DEBUG(1, "CtxRuleEng.. unknown name [%s].\n", pair.name.c_str());
            // Rules stored before the unknown name stay in their tables.
            return -7;
        }
        if (rc != 0) return rc;
    }
}

}  // extern "C"
