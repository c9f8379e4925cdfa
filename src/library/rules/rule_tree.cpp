// The rule tree: a character tree over an ordered set of rules that finds the
// lowest-numbered rule whose template matches a text (with the address and
// port conditions deciding among rules of one template).

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/core/ht_alloc.h"
#include "library/memory/mem_pool.h"
#include "library/rules/pattern.h"
#include "library/text/strings.h"
#include "library/trace/trace.h"

namespace {

// The size is raised to at least 1 so that an empty request still gets a real block. Running out
// of memory ends the process here, which is why no caller tests the result.
void *allocate(size_t size) {
    void *block = HTAlloc_calloc(1, size > 0 ? size : 1);
    if (block == nullptr) {
        HT_TRACE(HT_TRACE_config, "out of memory!!! in HTHashRuleNodes");
        std::exit(1);
    }
    return block;
}

// Sets just three fields and relies on the block being zeroed for the rest: a fresh node has no
// rule, leaves, prefix or children. The caller must add a prefix before the node is matched,
// because node_match reads it without a null test.
HTRuleNode *new_node(HTRuleNode *parent, int group_size, void *value) {
    auto *node = static_cast<HTRuleNode *>(allocate(sizeof(HTRuleNode)));
    node->parent = parent;
    node->group_size = group_size;
    node->value = value;
    return node;
}

// The node owns its copy of the prefix but only borrows the rule, so the rule must outlive the
// tree.
HTRuleNode *leaf(HTRuleNode *parent, HTRule *rule, void *value, const std::string &prefix) {
    HTRuleNode *node = new_node(parent, 1, value);
    node->rule = rule;
    node->prefix = HTAlloc_strdup(prefix.c_str());
    return node;
}

// Without exact case both bytes are folded through the upper-case table; the mask keeps the index
// within 0 to 255. NUL is compared like any other byte, which lets callers match the end of a
// template against the end of a text.
bool same_byte(int a, int b, bool exact) {
    return exact ? a == b : useToUpperTable(a & 0xFF) == useToUpperTable(b & 0xFF);
}

// A rule without an address accepts every caller, even one that gives no address. A rule with one
// needs the same text byte for byte, so a null address fails it.
bool address_holds(const HTRule *rule, const char *address) {
    if (rule->address == nullptr) return true;
    return address != nullptr && std::strcmp(rule->address, address) == 0;
}

bool port_holds(const HTRule *rule, int port) { return rule->port == 0 || rule->port == port; }

// Closes a capture list. It is also the success signal: a template without wildcards still yields
// this one node, so a null list can only mean that nothing matched.
HTPatternCapture *empty_capture(HTThdGlobals *record) {
    auto *node = static_cast<HTPatternCapture *>(HTMemPoolAlloc(sizeof(HTPatternCapture), record));
    node->text = HTMemPoolStrdup("", record);
    node->next = nullptr;
    return node;
}

// The inputs that stay the same through the whole recursion; the text position and the rule found
// so far travel as separate arguments.
struct MatchContext {
    const char *address;
    int port;
    bool exact;
    HTThdGlobals *record;
};

// Declared early because wildcard_match and node_match call each other.
HTPatternCapture *node_match(HTRuleNode *node, const char *text, HTRule **rule, const MatchContext &context);

// Reached once the whole text is used up, so only the rule number, address and port are left to
// decide. It writes *rule on success alone, so a failed branch leaves the caller's lower bound as
// it was.
HTPatternCapture *leaf_match(HTRuleNode *node, HTRule **rule, const MatchContext &context) {
    // The rule passed in sets a lower bound. With rule 5 passed in, rule 4 is dropped while rule 5
    // itself may be found again; with a null rule the bound is -1.
    const int minimum = *rule != nullptr ? (*rule)->number : -1;
    HTRule *chosen = nullptr;
    if (node->leaves == nullptr) {
        HTRule *candidate = node->rule;
        if (!address_holds(candidate, context.address)) {
            HT_TRACE_AT(HT_TRACE_tcp, HT_TRACE_HIGH, "RULEMATCH... addr not match.\n");
            return nullptr;
        }
        if (!port_holds(candidate, context.port)) {
            HT_TRACE_AT(HT_TRACE_tcp, HT_TRACE_HIGH, "RULEMATCH... rule port=%d:incoming port =%d, not matched.\n",
                        candidate->port, context.port);
            return nullptr;
        }
        if (candidate->number < minimum) {
            HT_TRACE_AT(HT_TRACE_tcp, HT_TRACE_HIGH, "RULEMATCH... current rule ID %d > %d, drop the rule.\n",
                        minimum, candidate->number);
            return nullptr;
        }
        chosen = candidate;
    } else {
        // These rules share one template, so the scan goes through the whole group and keeps the
        // lowest number that passes all three tests. If rules 3 and 7 both hold, 3 is chosen
        // whatever their order in the array.
        for (int i = 0; i < node->group_size; ++i) {
            HTRule *candidate = node->leaves[i]->rule;
            if (candidate->number < minimum || !address_holds(candidate, context.address) ||
                !port_holds(candidate, context.port))
                continue;
            if (chosen == nullptr || candidate->number < chosen->number) chosen = candidate;
        }
        if (chosen == nullptr) {
            HT_TRACE_AT(HT_TRACE_tcp, HT_TRACE_HIGH, "RULEMATCH... tried all possible rules, no match!!!!\n");
            return nullptr;
        }
        HT_TRACE_AT(HT_TRACE_tcp, HT_TRACE_HIGH, "RULEMATCH... got candidate rule %d matched %s.\n", chosen->number,
                    chosen->address != nullptr ? "[addr[port]]" : "[port]");
    }
    HT_TRACE_AT(HT_TRACE_tcp, HT_TRACE_HIGH, "RULEMATCH... got rule %d being matched.\n", chosen->number);
    *rule = chosen;
    return empty_capture(context.record);
}

// Called with text at the first character the wildcard may take. Each child is tried at each
// position where its first character occurs, shortest capture first, and a failed try moves on to
// the next position. For "/a*c" on "/abbc" the child for 'c' matches at the last byte and the
// capture is "bb".
HTPatternCapture *wildcard_match(HTRuleNode *node, const char *text, HTRule **rule, const MatchContext &context) {
    for (int i = 0; i < node->next_count; ++i) {
        const int wanted = node->next_chars[i];
        for (const char *p = text;; ++p) {
            // The comparison comes before the end test so that the terminating NUL is tried too. A
            // template ending in "*" has a child for character 0, which matches only there and so
            // captures the whole remaining text.
            if (same_byte(static_cast<unsigned char>(*p), wanted, context.exact)) {
                HTPatternCapture *rest = node_match(node->children[i], p, rule, context);
                if (rest != nullptr) {
                    auto *head = static_cast<HTPatternCapture *>(HTMemPoolAlloc(sizeof(HTPatternCapture), context.record));
                    // Captures are put together from the last wildcard back to the first, each
                    // placed in front of the rest, so the list ends up in template order.
                    head->text = HTMemPool_copy(text, p - text, context.record);
                    head->next = rest;
                    return head;
                }
            }
            if (*p == '\0') break;
        }
    }
    return nullptr;
}

// Matches the prefix, then picks among the children by the next character. Returns the capture
// list or null, and changes *rule only when it returns a match.
HTPatternCapture *node_match(HTRuleNode *node, const char *text, HTRule **rule, const MatchContext &context) {
    HT_TRACE_AT(HT_TRACE_tcp, HT_TRACE_HIGH,
                "RULEMATCH... Trying \"%s\" on node[prefix = %s, nextcharsetsize=%d, groupSize=%d] with ruleID > %d\n",
                text, node->prefix, node->next_count, node->group_size, *rule != nullptr ? (*rule)->number : -1);
    const char *t = text;
    for (const char *p = node->prefix; *p != '\0'; ++p, ++t) {
        // A "*" can only be the last character of a prefix, since HTCreateRuleTree ends the prefix
        // right after it. The children therefore describe what follows the wildcard.
        if (*p == '*') return wildcard_match(node, t, rule, context);
        if (*t == '\0' || !same_byte(static_cast<unsigned char>(*t), static_cast<unsigned char>(*p), context.exact))
            return nullptr;
    }
    // No children means that the templates end here, so leftover text is a mismatch. This covers
    // both the leaf with one rule and the node with several.
    if (node->next_count == 0) return *t == '\0' ? leaf_match(node, rule, context) : nullptr;
    HTPatternCapture *exact_result = nullptr;
    HTPatternCapture *wild_result = nullptr;
    HTRule *wild_rule = nullptr;
    for (int i = 0; i < node->next_count; ++i) {
        const int c = node->next_chars[i];
        // When case is ignored, two children such as 'a' and 'A' can both fit, so the next one is
        // tried if the first fails. At the end of the text the child for character 0 is the one
        // that fits.
        if (exact_result == nullptr && c != '*' && same_byte(static_cast<unsigned char>(*t), c, context.exact))
            exact_result = node_match(node->children[i], t, rule, context);
        else if (exact_result == nullptr && wild_result == nullptr && c == '*') {
            // The wildcard branch works on its own copy of the rule. Writing to *rule here would
            // raise the lower bound for a literal child tried later and drop its lower-numbered
            // rules.
            wild_rule = *rule;
            wild_result = node_match(node->children[i], t, &wild_rule, context);
        }
    }
    if (exact_result != nullptr && wild_result == nullptr) return exact_result;
    if (exact_result != nullptr) {
        // Both branches matched, so the lower number decides. The captures must come from the same
        // branch as the rule, because they fill that rule's replacement.
        if ((*rule)->number <= wild_rule->number) {
            HT_TRACE_AT(HT_TRACE_tcp, HT_TRACE_HIGH, "RULEMATCH... rule %d will be discarded.\n", wild_rule->number);
            return exact_result;
        }
        HT_TRACE_AT(HT_TRACE_tcp, HT_TRACE_HIGH, "RULEMATCH... rule %d will be discarded, for it's greater than rule %d.\n",
                    (*rule)->number, wild_rule->number);
    }
    if (wild_result != nullptr) *rule = wild_rule;
    return wild_result;
}

}  // namespace

extern "C" {

HTRuleNode *HTCreateRuleTree(HTRuleNode *parent, HTRule **rules, int size, int start, void *value, void *unused) {
    std::vector<HTRule *> group;
    for (int i = 0; i < size; ++i)
        if (rules != nullptr && rules[i] != nullptr) group.push_back(rules[i]);
    if (group.empty()) return nullptr;
    int j = start;
    bool ended = false;
    // Moves j past the characters that all templates share and stops at a difference, at a common
    // end or just after a "*". Since j advances only over a shared character that is not NUL, no
    // template is read past its end.
    for (;;) {
        const char c = group[0]->template_text[j];
        bool all_same = true;
        for (HTRule *rule : group) all_same = all_same && rule->template_text[j] == c;
        if (!all_same) break;
        if (c == '\0') {
            ended = true;
            break;
        }
        ++j;
        if (c == '*') break;
    }
    const std::string prefix(group[0]->template_text + start, group[0]->template_text + j);
    HT_TRACE_AT(HT_TRACE_config, HT_TRACE_LOW, "RULEMATCH... PREFIX=\"%s\"\n", prefix.c_str());
    // All templates ended together without a wildcard in this stretch, so they are identical from
    // start on, and by the grouping also before it.
    if (ended) {
        if (group.size() == 1) {
            HT_TRACE_AT(HT_TRACE_config, HT_TRACE_LOW, "RULEMATCH... Create leaf node with rule %d pattern %s.\n",
                        group[0]->number, group[0]->template_text);
            return leaf(parent, group[0], value, prefix);
        }
        HTRuleNode *node = new_node(parent, static_cast<int>(group.size()), value);
        node->prefix = HTAlloc_strdup(prefix.c_str());
        node->leaves = static_cast<HTRuleNode **>(allocate(group.size() * sizeof(HTRuleNode *)));
        HT_TRACE_AT(HT_TRACE_config, HT_TRACE_LOW, "RULEMATCH... Create %d leaf nodes for same pattern %s.\n",
                    static_cast<int>(group.size()), group[0]->template_text);
        for (size_t i = 0; i < group.size(); ++i) {
            HT_TRACE_AT(HT_TRACE_config, HT_TRACE_LOW, "RULEMATCH... Create leaf node for rule %d for addr %s port %d.\n",
                        group[i]->number, group[i]->address != nullptr ? group[i]->address : "-", group[i]->port);
            // The shared text is already in this node's prefix, so the leaves below it get an
            // empty one.
            node->leaves[i] = leaf(node, group[i], value, "");
        }
        return node;
    }
    HTRuleNode *node = new_node(parent, static_cast<int>(group.size()), value);
    node->prefix = HTAlloc_strdup(prefix.c_str());
    std::vector<int> set;
    // Collects the distinct next characters in order of first appearance, which is also the order
    // in which matching tries the children. Character 0 stands for templates that end here. The
    // unsigned cast must agree with the one in the subgroup filter below, or bytes above 127 would
    // find no rules.
    for (HTRule *rule : group) {
        const int c = static_cast<unsigned char>(rule->template_text[j]);
        bool known = false;
        for (int seen : set) known = known || seen == c;
        if (!known) set.push_back(c);
    }
    if (HTTrace_level(HT_TRACE_config, HT_TRACE_LOW)) {
        std::string shown;
        for (int c : set) shown += c == 0 ? ' ' : static_cast<char>(c);
        tfprintf(stderr, "RULEMATCH... NEXTCHAR SET=\"%s\" groupSize = %d\n", shown.c_str(), node->group_size);
    }
    node->next_count = static_cast<int>(set.size());
    node->next_chars = static_cast<int *>(allocate(set.size() * sizeof(int)));
    node->children = static_cast<HTRuleNode **>(allocate(set.size() * sizeof(HTRuleNode *)));
    for (size_t i = 0; i < set.size(); ++i) {
        node->next_chars[i] = set[i];
        std::vector<HTRule *> subgroup;
        for (HTRule *rule : group)
            if (static_cast<unsigned char>(rule->template_text[j]) == set[i]) subgroup.push_back(rule);
        // Passing j makes the child's prefix begin with the very character that selected it, so
        // node_match tests that character again instead of skipping it. Each subgroup holds at
        // least one rule, so no child is null.
        node->children[i] = HTCreateRuleTree(node, subgroup.data(), static_cast<int>(subgroup.size()), j, value, unused);
    }
    return node;
}

// Frees the nodes below before the arrays that point to them. The rules and the value are left to
// the caller, and the rules must still exist at this point because the trace reads their numbers.
void HTDestroyRuleTree(HTRuleNode *node, void *unused) {
    if (node == nullptr) return;
    if (node->rule != nullptr && node->leaves == nullptr && node->next_count == 0) {
        HT_TRACE_AT(HT_TRACE_config, HT_TRACE_HIGH, "RULEMATCH... free      leaf node[0x%lx, ruleID=%d].\n",
                    reinterpret_cast<unsigned long>(node), node->rule->number);
    } else {
        HT_TRACE_AT(HT_TRACE_config, HT_TRACE_HIGH,
                    "RULEMATCH... free none-leaf node[0x%lx, groupSize=%d, nextCharSetSize=%d, prefix=%s]\n",
                    reinterpret_cast<unsigned long>(node), node->group_size, node->next_count,
                    node->prefix != nullptr ? node->prefix : "");
    }
    if (node->leaves != nullptr) {
        for (int i = 0; i < node->group_size; ++i) HTDestroyRuleTree(node->leaves[i], unused);
        HTAlloc_free(node->leaves);
    }
    // For a leaf the count is 0 and both arrays are null, so the frees below rely on HTAlloc_free
    // accepting null.
    for (int i = 0; i < node->next_count; ++i) HTDestroyRuleTree(node->children[i], unused);
    HTAlloc_free(node->children);
    HTAlloc_free(node->next_chars);
    HTAlloc_free(node->prefix);
    HTAlloc_free(node);
}

// *rule is both input and output: it must hold null for a fresh search, or a rule whose number is
// the lowest one wanted. On return it holds the matching rule, or null when there is no match.
char *HTPatternGroup_match(HTRuleNode *tree, HTRule **rule, const char *text, const char *address, int port,
                           int exact_case, HTThdGlobals *record) {
    if (rule == nullptr) return nullptr;
    if (tree == nullptr || text == nullptr) {
        *rule = nullptr;
        return nullptr;
    }
    const MatchContext context{address, port, exact_case != 0, record};
    HTPatternCapture *captures = node_match(tree, text, rule, context);
    if (captures == nullptr) {
        *rule = nullptr;
        return nullptr;
    }
    // A rule without a replacement leaves the text as it is, but the caller still gets a pool
    // copy, so a result has the same lifetime either way.
    if ((*rule)->replacement == nullptr) return HTMemPoolStrdup(text, record);
    return HTPattern_replace((*rule)->replacement, captures, record);
}

}  // extern "C"
