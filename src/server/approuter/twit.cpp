/*
 * Keeps rule nodes in numbered tables of linked chains, where a node can be on one primary and one
 * secondary chain at once through separate links. initTWIT reserves room for the tables,
 * createTWIT hands out their numbers, and the insert calls push nodes at a chain's head.
 * findPrimaryIndex leads from a rule on a secondary chain to the primary chain of its owner, whose
 * state can then be changed as a whole. Nodes are not unlinked one by one: they stay on their
 * chains until termTWIT takes everything down.
 */
#include "twit.h"

#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <set>

namespace {

// The mutex serialises insertions at the head; the state of a node is guarded by the node's own
// mutex.
struct ChainEntry {
    TWILL *head;
    pthread_mutex_t mutex;
};

struct Table {
    ChainEntry primary[TWIT_PRIMARY_CHAINS];
    ChainEntry secondary[TWIT_SECONDARY_CHAINS];
};

Table **tables = nullptr;
// Capacity fixed by initTWIT. created_tables counts the places in use and is also the number the
// next table gets.
int allocated_tables = 0;
int created_tables = 0;

bool ValidTable(int table) { return tables != nullptr && table >= 0 && table < created_tables; }

// Resolves (table, i) of one kind of chain to its entry; rc 7 or 8 otherwise.
ChainEntry *EntryAt(int table, int i, bool primary, int *rc) {
    if (!ValidTable(table)) {
        *rc = 7;
        return nullptr;
    }
    int limit = primary ? TWIT_PRIMARY_CHAINS : TWIT_SECONDARY_CHAINS;
    if (i < 0 || i >= limit) {
        *rc = 8;
        return nullptr;
    }
    *rc = 0;
    return primary ? &tables[table]->primary[i] : &tables[table]->secondary[i];
}

int Insert(int table, TWILL *node, int i, bool primary) {
    int rc = 0;
    ChainEntry *entry = EntryAt(table, i, primary, &rc);
    if (entry == nullptr) return rc;
    if (node == nullptr) return 1;
    pthread_mutex_lock(&entry->mutex);
    // Inserting the node that is already the head must not link it to itself, or a walk along the
    // chain would never end.
    if (entry->head != node) {
        if (primary) node->primaryNext = entry->head;
        else node->secondaryNext = entry->head;
    }
    // Value 1 marks the primary chain and 2 the secondary, so a node on both has 3. freeTWILL
    // refuses a node while either is set.
    node->onChains |= primary ? 1 : 2;
    entry->head = node;
    pthread_mutex_unlock(&entry->mutex);
    return 0;
}

enum class StateChange { Delete, Enable, Disable };

// Changes the nodes one at a time, each under its own mutex, so a search running meanwhile can
// meet changed and unchanged nodes of the same chain. An empty chain is a success.
int ChangePrimaryChain(int table, int i, StateChange change) {
    int rc = 0;
    ChainEntry *entry = EntryAt(table, i, true, &rc);
    if (entry == nullptr) return rc;
    for (TWILL *node = entry->head; node != nullptr; node = node->primaryNext) {
        pthread_mutex_lock(&node->mutex);
        switch (change) {
        // Deleting only sets a flag; the node stays linked and allocated.
        case StateChange::Delete: node->state |= TWILL_DELETED; break;
        // Stores 0 instead of removing one flag, which gives the node the state of a newly
        // allocated one.
        case StateChange::Enable: node->state = 0; break;
        case StateChange::Disable: node->state |= TWILL_DISABLED; break;
        }
        pthread_mutex_unlock(&node->mutex);
    }
    return 0;
}

// The first node of a secondary chain matching the key; its state is read
// under the node's mutex together with the match.
TWILL *FindOnSecondary(int table, int i, NodeFunc *functions, RuleNode *key, int *state, int *rc) {
    ChainEntry *entry = EntryAt(table, i, false, rc);
    if (entry == nullptr) return nullptr;
    for (TWILL *node = entry->head; node != nullptr; node = node->secondaryNext) {
        int match_rc = 0;
        pthread_mutex_lock(&node->mutex);
        // Without functions the keys are compared for equality, with them by the callback. Errors
        // come back as non-zero results and so pass for no match, while the caller's rc keeps the
        // value set by EntryAt.
        int result = matchTWILL(node, functions, key, functions != nullptr, &match_rc);
        *state = node->state;
        pthread_mutex_unlock(&node->mutex);
        // New nodes go in at the head, so of several matching rules the one inserted last is
        // found.
        if (result == 0) return node;
    }
    return nullptr;
}

void PrintPointer(const char *field, const void *pointer) {
    if (pointer == nullptr) printf("TWILL....... %s: NULL\n", field);
    else printf("TWILL....... %s: %lx\n", field, (unsigned long)pointer);
}

}  // namespace

extern "C" {

int initTWIT(int n) {
    if (n < 1) return 1;
    // Refused until termTWIT has run, so that table numbers already handed out stay valid.
    if (tables != nullptr) return 6;
    tables = static_cast<Table **>(calloc(n, sizeof(Table *)));
    if (tables == nullptr) return 2;
    allocated_tables = n;
    created_tables = 0;
    return 0;
}

void termTWIT(NodeFunc *functions) {
    // A node on both chains is met twice, and the set makes sure it is freed once. Freeing waits
    // until all chains have been walked, since the walks need the links inside the nodes.
    std::set<TWILL *> nodes;
    for (int t = 0; t < created_tables; ++t) {
        for (auto &entry : tables[t]->primary)
            for (TWILL *node = entry.head; node != nullptr; node = node->primaryNext) nodes.insert(node);
        for (auto &entry : tables[t]->secondary)
            for (TWILL *node = entry.head; node != nullptr; node = node->secondaryNext) nodes.insert(node);
        free(tables[t]);
    }
    for (TWILL *node : nodes) {
        pthread_mutex_destroy(&node->mutex);
        // The same functions release the rules of all tables, so they must suit every kind of rule
        // stored.
        if (functions != nullptr && functions->freeNode != nullptr && node->node != nullptr) functions->freeNode(node->node);
        free(node);
    }
    free(tables);
    tables = nullptr;
    allocated_tables = created_tables = 0;
}

int getAllocTWITSize(void) { return allocated_tables; }
int getCurTWITSize(void) { return created_tables; }

int createTWIT(int *rc) {
    // A missing initTWIT and a full array both give rc 2.
    if (tables == nullptr || created_tables >= allocated_tables) {
        *rc = 2;
        return -1;
    }
    Table *table = static_cast<Table *>(calloc(1, sizeof(Table)));
    if (table == nullptr) {
        *rc = 2;
        return -1;
    }
    for (auto &entry : table->primary) {
        if (pthread_mutex_init(&entry.mutex, nullptr) != 0) {
            free(table);
            *rc = 3;
            return -1;
        }
    }
    for (auto &entry : table->secondary) {
        if (pthread_mutex_init(&entry.mutex, nullptr) != 0) {
            free(table);
            *rc = 3;
            return -1;
        }
    }
    tables[created_tables] = table;
    *rc = 0;
    return created_tables++;
}

int insertTWITonPri(int table, TWILL *node, int i) { return Insert(table, node, i, true); }
int insertTWITonSec(int table, TWILL *node, int i) { return Insert(table, node, i, false); }
int deletePrimaryChain(int table, int i) { return ChangePrimaryChain(table, i, StateChange::Delete); }
int enablePrimaryChain(int table, int i) { return ChangePrimaryChain(table, i, StateChange::Enable); }
int disablePrimaryChain(int table, int i) { return ChangePrimaryChain(table, i, StateChange::Disable); }

TWILL *getPrimaryHeadAt(int table, int i, int *rc) {
    ChainEntry *entry = EntryAt(table, i, true, rc);
    return entry == nullptr ? nullptr : entry->head;
}

TWILL *getSecondaryHeadAt(int table, int i, int *rc) {
    ChainEntry *entry = EntryAt(table, i, false, rc);
    return entry == nullptr ? nullptr : entry->head;
}

// Returns 1 for a match and 0 for none. On a match rc is 9 if the state is exactly TWILL_DISABLED,
// so the caller can tell a disabled rule from a usable one; with no match rc is 0, or 7 or 8 for a
// bad table or chain number.
int searchSecondaryChain(int table, int i, NodeFunc *functions, RuleNode *key, int *rc) {
    int state = 0;
    TWILL *found = FindOnSecondary(table, i, functions, key, &state, rc);
    if (found == nullptr) return 0;
    *rc = state == TWILL_DISABLED ? 9 : 0;
    return 1;
}

// Finds the rule matching the key on secondary chain i, takes its primaryKey and returns the
// number of the primary chain with that owner. If the rule found belongs to "shop" and chain 2
// starts with a node of "shop", the result is 2. The failures are -1 for a bad table or chain
// number, -3 for no matching rule and -4 for no owner.
int findPrimaryIndex(int table, int i, NodeFunc *functions, RuleNode *key, int *rc) {
    int state = 0;
    TWILL *found = FindOnSecondary(table, i, functions, key, &state, rc);
    if (*rc != 0) return -1;
    if (found == nullptr) return -3;
    auto *matched = static_cast<RuleNode *>(found->node);
    if (matched == nullptr || matched->primaryKey == nullptr) return -4;
    // Exact names: a failing "shop" must not take "shopping" down with it.
    for (int chain = 0; chain < TWIT_PRIMARY_CHAINS; ++chain) {
        TWILL *head = tables[table]->primary[chain].head;
        if (head == nullptr) continue;
        // Looking at the head alone relies on all nodes of a primary chain having the same
        // primaryKey.
        auto *data = static_cast<RuleNode *>(head->node);
        if (data != nullptr && data->primaryKey != nullptr && strcmp(data->primaryKey, matched->primaryKey) == 0)
            return chain;
    }
    return -4;
}

int searchPrimaryChain(int table, int i, RuleNode *key, int *rc) {
    ChainEntry *entry = EntryAt(table, i, true, rc);
    if (entry == nullptr) return 0;
    for (TWILL *node = entry->head; node != nullptr; node = node->primaryNext) {
        int match_rc = 0;
        pthread_mutex_lock(&node->mutex);
        // With the functions switched off, matchTWILL compares by the key's primaryKey if it has
        // one and by its secondaryKey otherwise.
        int result = matchTWILL(node, nullptr, key, 0, &match_rc);
        pthread_mutex_unlock(&node->mutex);
        if (result == 0) return 1;
    }
    return 0;
}

// Creates a node with an empty rule from allocNode. Each failure undoes the steps before it, so
// the caller gets either a complete node or null with the reason in rc. The node belongs to the
// caller until it is inserted.
TWILL *allocTWILL(NodeFunc *functions, int *rc) {
    if (functions == nullptr) {
        *rc = 1;
        return nullptr;
    }
    if (functions->allocNode == nullptr || functions->freeNode == nullptr) {
        *rc = 4;
        return nullptr;
    }
    // Zeroed, so the node starts enabled, with null links and on no chain.
    auto *node = static_cast<TWILL *>(calloc(1, sizeof(TWILL)));
    if (node == nullptr) {
        *rc = 2;
        return nullptr;
    }
    node->node = functions->allocNode();
    if (node->node == nullptr) {
        free(node);
        *rc = 5;
        return nullptr;
    }
    if (pthread_mutex_init(&node->mutex, nullptr) != 0) {
        functions->freeNode(node->node);
        free(node);
        *rc = 3;
        return nullptr;
    }
    *rc = 0;
    return node;
}

// Takes a node apart but leaves its own memory to the caller. Nothing is touched when the result
// is 1, 4 or 6.
int freeTWILL(TWILL *node, NodeFunc *functions) {
    if (node == nullptr || functions == nullptr) return 1;
    if (functions->freeNode == nullptr) return 4;
    // The released flag must be set and the busy flag clear; other state flags do not matter.
    bool freeable = (node->state & TWILL_RELEASED) != 0 && (node->state & TWILL_BUSY) == 0;
    if (!freeable || node->onChains != 0 || node->garbageNext != nullptr) return 6;
    if (pthread_mutex_destroy(&node->mutex) != 0) return 3;
    if (functions->freeNode(node->node) != 0) return 5;
    node->node = nullptr;
    return 0;
}

// Returns 0 for a match. With use_functions set the callback decides; otherwise one key is
// compared for equality. A negative result may be an error or simply the order of two strings, so
// only 0 has a clear meaning without rc.
int matchTWILL(TWILL *node, NodeFunc *functions, RuleNode *key, int use_functions, int *rc) {
    if (node == nullptr || key == nullptr) {
        *rc = 1;
        return -1;
    }
    if (node->node == nullptr) {
        *rc = 1;
        return -2;
    }
    if (use_functions) {
        if (functions == nullptr) {
            *rc = 1;
            return -5;
        }
        if (functions->matchNode == nullptr) {
            *rc = 4;
            return -6;
        }
        int match_rc = 0;
        int result = functions->matchNode(node->node, key, &match_rc);
        // A callback error replaces its result, so a stray 0 cannot pass for a match.
        if (match_rc != 0) {
            *rc = 5;
            return -7;
        }
        *rc = 0;
        return result;
    }
    *rc = 0;
    auto *data = static_cast<RuleNode *>(node->node);
    // The primaryKey takes precedence: if the key has one, its secondaryKey is not looked at.
    if (key->primaryKey != nullptr) {
        if (data->primaryKey == nullptr) return -3;
        return strcmp(data->primaryKey, key->primaryKey);
    }
    // A key with neither text matches nothing.
    if (key->secondaryKey == nullptr) return 1;
    if (data->secondaryKey == nullptr) return -4;
    return strcmp(data->secondaryKey, key->secondaryKey);
}

void printTWILL(TWILL *node, NodeFunc *functions) {
    if (node == nullptr) {
        printf("TWILL... A Null node\n");
        return;
    }
    PrintPointer("primaryNext", node->primaryNext);
    PrintPointer("secondaryNext", node->secondaryNext);
    PrintPointer("garbageNext", node->garbageNext);
    printf("TWILL....... state: %d\n", node->state);
    auto *data = static_cast<RuleNode *>(node->node);
    if (data == nullptr) {
        printf("TWILL....... node: NULL\n");
    } else {
        if (data->primaryKey == nullptr) printf("TWILL....... node->primaryKey: NULL\n");
        else printf("TWILL....... node->primaryKey: %s\n", data->primaryKey);
        if (data->secondaryKey == nullptr) printf("TWILL....... node->secondaryKey: NULL\n");
        else printf("TWILL....... node->secondaryKey: %s\n", data->secondaryKey);
    }
    int rc = 0;
    // The callback is optional; without one, or when it returns null, a fixed line is printed
    // instead.
    char *text = (functions != nullptr && functions->printNode != nullptr) ? functions->printNode(node->node, &rc)
                                                                            : nullptr;
    if (text == nullptr) printf("TWILL....... printNode returned NULL.\n");
    else printf("%s", text);
}

void printTWILLPriChain(TWILL *node, NodeFunc *functions) {
    // Starts at the given node, so a node from the middle prints only the rest of its chain.
    for (; node != nullptr; node = node->primaryNext) printTWILL(node, functions);
}

void printTWILLSecChain(TWILL *node, NodeFunc *functions) {
    for (; node != nullptr; node = node->secondaryNext) printTWILL(node, functions);
}

}  // extern "C"
