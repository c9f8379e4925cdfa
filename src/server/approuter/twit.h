#pragma once
/* Two-way indexed rule tables: every node sits on a primary chain (its
 * application) and on a secondary chain (the length of its rule text). Nodes
 * are only ever added at a chain's head and never unlinked, which is what
 * lets searches walk the links without the chain mutex. */
#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One primary chain per entry of the application table. */
#define TWIT_PRIMARY_CHAINS 50
#define TWIT_SECONDARY_CHAINS 128

#define TWILL_DELETED 0x1
#define TWILL_BUSY 0x10
#define TWILL_DISABLED 0x100
#define TWILL_RELEASED 0x1000

typedef struct RuleNode {
    char *primaryKey;   /* the application's EAR name */
    char *secondaryKey; /* the rule text, a URL prefix */
} RuleNode;

typedef struct NodeFunc {
    void *(*allocNode)(void);
    int (*freeNode)(void *data);
    int (*matchNode)(void *data, void *key, int *rc);
    char *(*printNode)(void *data, int *rc);
} NodeFunc;

typedef struct TWILL {
    void *node;
    struct TWILL *primaryNext;
    struct TWILL *secondaryNext;
    struct TWILL *garbageNext;
    int state;
    int onChains; /* bit 0 primary, bit 1 secondary: a linked node is never freed */
    pthread_mutex_t mutex;
} TWILL;

int initTWIT(int n);
int createTWIT(int *rc);
int getAllocTWITSize(void);
int getCurTWITSize(void);
int insertTWITonPri(int table, TWILL *node, int i);
int insertTWITonSec(int table, TWILL *node, int i);
int deletePrimaryChain(int table, int i);
int enablePrimaryChain(int table, int i);
int disablePrimaryChain(int table, int i);
TWILL *getPrimaryHeadAt(int table, int i, int *rc);
TWILL *getSecondaryHeadAt(int table, int i, int *rc);
int searchSecondaryChain(int table, int i, NodeFunc *functions, RuleNode *key, int *rc);
int findPrimaryIndex(int table, int i, NodeFunc *functions, RuleNode *key, int *rc);
int searchPrimaryChain(int table, int i, RuleNode *key, int *rc);
TWILL *allocTWILL(NodeFunc *functions, int *rc);
int freeTWILL(TWILL *node, NodeFunc *functions);
int matchTWILL(TWILL *node, NodeFunc *functions, RuleNode *key, int use_functions, int *rc);
void printTWILL(TWILL *node, NodeFunc *functions);
void printTWILLPriChain(TWILL *node, NodeFunc *functions);
void printTWILLSecChain(TWILL *node, NodeFunc *functions);
/* Drops every table and frees the nodes on its chains with the free function
 * (tests only: the router keeps its tables for the life of the process). */
void termTWIT(NodeFunc *functions);

#ifdef __cplusplus
}
#endif
