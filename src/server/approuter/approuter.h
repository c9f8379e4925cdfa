#pragma once
/* The router's entry points, called by the proxy at the steps its
 * configuration names; the request handle first, the return code last. */
#ifdef __cplusplus
extern "C" {
#endif

void approuter_init(void *handle, long *major, long *minor, long *rc);
void approuter_offload(void *handle, long *rc);
void approuter_failover(void *handle, long *rc);
void approuter_local(void *handle, long *rc);
void approuter_term(void *handle, long *rc);

/* The back end's scheme, host and port from a URL (heap text, or null). */
char *extractEndpoint(const char *text);

/* The built-in texts of the "kovapprouter" bundle's set 1, by id (0 unused). */
#define AR_MESSAGE_COUNT 12
extern const char *const approuterMessages[AR_MESSAGE_COUNT + 1];

int nlsLoadRes(void);
const char *nlsGetMsg(int set, int id, const char *default_text);
int nlsFreeRes(void);

#ifdef __cplusplus
}
#endif
