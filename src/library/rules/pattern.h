#pragma once
/* Wildcard templates (HTPattern), numeric address ranges (HTRanNumPat), the
 * rule tree over an ordered set of rules, and the one-wildcard template match
 * of the access-control and icon code. Compiled templates, ranges and trees
 * are heap structures, read-only after building; captures and filled
 * replacements live in the calling thread's pool. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

typedef struct HTPattern {
    int wildcard_before; /* 1 when a "*" stood before this segment's literal */
    char *literal;       /* heap copy, may be empty */
    int length;
    struct HTPattern *next;
} HTPattern;

/* One capture: the text a wildcard took (null for the closing node). */
typedef struct HTPatternCapture {
    char *text;
    struct HTPatternCapture *next;
} HTPatternCapture;

HTPattern *HTPattern_new(const char *text);
void HTPattern_free(HTPattern *pattern);
char *HTPattern_match(HTPattern *pattern, HTPattern *replacement, const char *text, int exact_case,
                      HTThdGlobals *record);
char *HTPattern_url_match(HTPattern *pattern, HTPattern *replacement, const char *url, HTThdGlobals *record);
char *HTPattern_url_matchEx(HTPattern *pattern, HTPattern *replacement, const char *url, int exact_case,
                            HTThdGlobals *record);
char *HTPattern_stringitize(HTPattern *pattern);
char *HTPattern_stringitizeThis(HTPattern *segment, char *text);
const char *HTPattern_firstWild(HTPattern *pattern, const char *text);
/* The replacement filled with the captures (pool). */
char *HTPattern_replace(HTPattern *replacement, HTPatternCapture *captures, HTThdGlobals *record);

typedef struct HTRanNumRange {
    int low;
    int high;
} HTRanNumRange;

typedef struct HTRanNumPat {
    int count;
    HTRanNumRange *ranges;
    struct HTRanNumPat *next;
} HTRanNumPat;

HTRanNumPat *HTRanNumPat_new(const char *text);
void HTRanNumPat_free(HTRanNumPat *pattern);
int HTRanNumPat_match(HTRanNumPat *pattern, const char *address);

/* A rule as the tree reads it; the caller owns it (it may be the first part
 * of a larger record). */
typedef struct HTRule {
    int number;               /* rules are numbered in order; lower wins */
    char *template_text;
    HTPattern *replacement;   /* or null */
    char *address;            /* dotted text, or null for any address */
    unsigned short port;      /* 0 for any port */
} HTRule;

typedef struct HTRuleNode {
    HTRule *rule;                 /* a leaf with one rule */
    struct HTRuleNode **leaves;   /* a leaf standing for several rules, or null */
    int group_size;
    void *value;
    char *prefix;
    int next_count;
    int *next_chars;
    struct HTRuleNode **children;
    struct HTRuleNode *parent;
} HTRuleNode;

HTRuleNode *HTCreateRuleTree(HTRuleNode *parent, HTRule **rules, int size, int start, void *value, void *unused);
void HTDestroyRuleTree(HTRuleNode *node, void *unused);
char *HTPatternGroup_match(HTRuleNode *tree, HTRule **rule, const char *text, const char *address, int port,
                           int exact_case, HTThdGlobals *record);

int HTAA_templateMatch(const char *template_text, const char *name);
int HTAA_templateCaseMatch(const char *template_text, const char *name);

HT_END_DECLS
