/*
 * Declares, with C linkage for callers in either language, the parser's set-up, run and tear-down
 * calls, getters for configured values, and the character checks the pair scanner uses.
 */
#pragma once
/* The reader of the ApplicationProxy block of kovproxy.conf. */
#ifdef __cplusplus
extern "C" {
#endif

int initAppRouterParser(void);
int parseAppRouterConfig(const char *path);
int findModuleDirectives(const char *text, int length);
int termAppRouterParser(void);
int getConfigFilePath(char *buffer, int size);
int getAppRouterRetryInt(void);
int getAppRouterAdminPort(void);
int getAppRouterLocalQOBPort(void);
int toLowerCaseStr(char *text);
int isAllAlphaStr(const char *text);
int isAllDigitStr(const char *text);

#ifdef __cplusplus
}
#endif
