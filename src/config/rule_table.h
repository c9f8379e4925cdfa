#pragma once
/* The directive table RULESTR and the word and field functions on which all
 * reading and editing of configuration lines rests. A directive id is the
 * position of its name in RULESTR; -1 stands for an unknown name. */

#include "config/config_file.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RULESTR_COUNT 246
extern const char *const RULESTR[RULESTR_COUNT + 1];

int HTTPDRuleToID(const char *name);
int HTTPDRuleMatch(const char *line, int id);
int TokenMatch(const char *first, const char *second);
const char *TokenNext(const char *text);
ConfigLine *RuleFound(const char *line, ConfigLine *list);
int RuleSame(const char *first, const char *second);
/* The n-th field of the line; the text lives in a per-thread buffer that the
 * fourth following call on the same thread reuses. Never null. */
const char *GetField(const char *line, int n);
const char *PointToNextField(const char *text);
/* New texts (free()), or null. */
char *getToken(const char *text);
char *getLine(const char *text);
char *StripCRLF(char *text);
char *StripQuotes(char *text);
void ConvertChars(char *text, const char *set, char replacement);
char *strupr(char *text);
int stricmp(const char *first, const char *second);
int strnicmp(const char *first, const char *second, size_t count);

#ifdef __cplusplus
}
#endif
