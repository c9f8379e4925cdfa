#pragma once
/* The application table and the context rules read from the
 * "<Application> { ... }" sections of the ApplicationProxy block. */
#include "twit.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AR_MAX_APPLICATIONS 50
#define AR_MAX_FAILOVER_CODES 16

/* The two tables the rules go to, and their node functions (set up by the
 * router's start-up, or by a test, before any section is read). */
extern int ctxRuleTable;
extern int notRuleTable;
extern NodeFunc CtxNodeFunc;
extern NodeFunc NotNodeFunc;

void *allocContextRule(void);
int freeContextRule(void *rule);
int matchContextRule(void *rule, void *key, int *rc);
char *printContextRule(void *rule, int *rc);
void *allocDeniedRule(void);
int freeDeniedRule(void *rule);
int matchDeniedRule(void *rule, void *key, int *rc);
char *printDeniedRule(void *rule, int *rc);

int initRuleEngine(void);
int parseApplicationDef(const char *text, int length);
int getAppCount(void);
int getAppState(int i);
int getAppFailoverCodeCount(int i);
int getAppFailoverCode(int i, int j);

#ifdef __cplusplus
}
#endif
