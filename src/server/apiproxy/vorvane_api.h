/*
 * Declares both directions of the C interface between the proxy and its plug-ins: function-pointer
 * types for the entry points the proxy calls, and the functions plug-in code calls back. Request
 * calls start from the handle, while the cache-control calls work by URL or by an entry pointer.
 * CCCREATE and CCLOCK give out such an entry, which the read, write, attribute and unlock calls
 * then take, so the caller must keep it in between. Asynchronous fetches likewise create an object
 * first, then start it, wait on it and delete it.
 */
#pragma once
/* The calls a proxy plug-in makes into libvorvane. The handle is the request
 * the proxy passed to the plug-in's entry point (null: the calling thread's
 * request); lengths are passed by pointer; the last argument receives the
 * return code, and a null return-code pointer makes a call do nothing.
 * Plug-ins do not link libvorvane: the proxy process resolves these names. */

#ifdef __cplusplus
extern "C" {
#endif

/* Plug-in entry points the proxy calls. */
typedef void (*HTAPIEntry)(void *handle, long *rc);
typedef void (*HTAPIInitEntry)(void *handle, long *major, long *minor, long *rc);
typedef void (*HTAPIFilterOpen)(void *handle, long *rc);
/* The data comes with its own length, so a filter must not rely on a terminating zero. It is also
   const: altered output needs a buffer of the filter's own. */
typedef void (*HTAPIFilterWrite)(void *handle, const char *data, unsigned long *length, long *rc);
typedef void (*HTAPIFilterClose)(void *handle, long *rc);
/* Unlike a filter's open, this returns a pointer; write and close take a correlator besides the
   request. HTAPITransmogrifierModule stores functions of these same shapes. */
typedef void *(*HTAPITransmogrifierOpen)(void *request, long *rc);
typedef void (*HTAPITransmogrifierWrite)(void *request, const char *data, unsigned long *length, void *correlator,
                                         long *rc);
typedef void (*HTAPITransmogrifierClose)(void *request, void *correlator, long *rc);

/* Request variables. */
void HTXTRACT(void *handle, const char *name, unsigned long *name_length, char *buffer, unsigned long *buffer_length,
              long *rc);
void HTBINXTRACT(void *handle, const char *name, unsigned long *name_length, void *buffer,
                 unsigned long *buffer_length, long *rc);
void HTSET(void *handle, const char *name, unsigned long *name_length, const char *value, unsigned long *value_length,
           long *rc);
void HTBINSET(void *handle, const char *name, unsigned long *name_length, const void *value,
              unsigned long *value_length, long *rc);
void HTREPLACE(void *handle, const char *name, unsigned long *name_length, const char *value,
               unsigned long *value_length, long *mode, long *rc);
/* The lower-case variable calls have no return-code pointer: the outcome is the function's own
   result. Text passes without a length, so a value holding zero bytes needs the HTBIN calls
   instead. */
char *htgetvar(void *handle, const char *name, long *flags);
long htsetvar(void *handle, const char *name, const char *value, long *mode);
long htgetvarint(void *handle, const char *name, long *value);
long htsetvarint(void *handle, const char *name, long value);

/* Logs, authentication, service. */
void HTLOGE(void *handle, const char *text, unsigned long *length, long *rc);
void HTLOGA(void *handle, const char *text, unsigned long *length, long *rc);
void HTLOGV(void *handle, const char *text, unsigned long *length, long *rc);
void HTLOGT(void *handle, const char *text, unsigned long *length, long *rc);
void HTAUTHEN(void *handle, long *rc);
void HTEXEC(void *handle, const char *script_name, unsigned long *length, long *rc);
void HTFILE(void *handle, const char *file_name, unsigned long *length, long *rc);
/* The only parameter is the return code. In C a void * handle converts silently to long *, so a
   handle passed here by habit would compile and be taken as the return-code address. */
void HTREST(long *rc);
void HTSUPLBL(void *handle, const char *label, unsigned long *length, long *rc);
void HTATTRIB(void *a, void *b, void *c, void *d, void *e, long *rc);
void HTREVTRA(void *a, void *b, void *c, void *d, void *e, long *rc);
/* Nine untyped pointers in a row: the compiler cannot catch two swapped arguments. */
void HTTRANS(void *a, void *b, void *c, void *d, void *e, void *f, void *g, void *h, void *i, long *rc);
void HTENC(void *handle, void *a, void *b, void *c, long *rc);
void HTDEC(void *handle, void *a, void *b, void *c, long *rc);

/* Request body and response. */
void HTREAD(void *handle, char *buffer, unsigned long *length, long *rc);
void HTWRITE(void *handle, const char *data, unsigned long *length, long *rc);
void htopen(void *handle, long *rc);
void htclose(void *handle, long *rc);

/* Forwarding. */
void HTPROXY(void *handle, const char *url, unsigned long *url_length, const char *body, unsigned long *body_length,
             long *rc);
void HTNOAUPXY(void *handle, const char *url, unsigned long *url_length, const char *body,
               unsigned long *body_length, long *rc);

/* Pool memory, cache queries, variants, URL rewriting. */
void *HTMPMALLOC(void *handle, long size);
void *HTMPCALLOC(void *handle, long count, long size);
char *HTMPSTRDUP(void *handle, const char *text);
char *HTMPSTRCAT(void *handle, const char *first, const char *second);
/* Takes no block pointer, so a caller cannot name a single allocation to release. */
void HTMPFREE(void *handle);
long HTCAPEEK(void *handle, void *a, void *b, long *rc);
void HTCACHBLE(void *handle, const char *url, const char *method, long *rc);
void HTCACHEGINV(void *handle, const char *url, long *rc);
void HTCACHEGOWN(void *handle, const char *url, void *owner, long *rc);
void htvins(void *handle, const char *uri, const char *dimension, const char *variant, const char *file_name,
            long *rc);
void htvfind(void *handle, const char *uri, const char *dimension, const char *variant, long *rc);
void HTURLRW(void *handle, void *a, unsigned long *length, void *b, void *c, void *d, long *rc);
char *HTINVURLRW(void *handle, const char *url);
/* The return code stands before the variable arguments, not last. Those arguments are not
   type-checked, so a plain 0 travels as an int even where a pointer is meant; cast it. */
void HTADDRWTAG(void *handle, long *rc, ...);
void HTREMRWTAG(void *handle, long *rc, ...);
void HTCOOKIERW(void *handle, long *rc);

/* Asynchronous requests: the proxy fetches, the plug-in waits. */
struct HTAsyncRequest {
    const char *url;
    void *async;
    long status;
};
void HTCREATASYN(void *handle, void **handle_out, long *rc);
void HTSTARTHTTPR(void *handle, void *request_description, void *async, long *rc);
void HTWAITASYN(void *handle, void *async, long *rc);
void HTDELASYN(void *handle, void *async, long *rc);

/* Cache control. */
typedef struct HTCCAttributes {
    /* Callers and library must agree on the width of long. With 8-byte longs the words take 48
       bytes, the rest ends at 52 and padding makes 56; with 4-byte longs the total is 28. */
    long words[6];
    unsigned char bytes[2];
    unsigned short half;
} HTCCAttributes;
void CCLOOKUP(const char *url, unsigned long *url_length, long *found, long *rc);
void CCCREATE(const char *url, unsigned long *url_length, void **entry_out, long *a, long *b, long *c, long *rc);
void CCDELETE(const char *url, unsigned long *url_length, long *rc);
void CCINVAL(const char *url, unsigned long *url_length, long *rc);
void CCLOCK(const char *url, unsigned long *url_length, long *mode, void **entry_out, long *shared_out, long *rc);
/* Wants the entry pointer, not the URL that CCLOCK was given. */
void CCUNLOCK(void *entry, void *ignored, long *rc);
void CCREAD(void *entry, void *data, unsigned long *data_length, void *headers, unsigned long *header_length,
            long *rc);
void CCWRITE(void *entry, const void *data, unsigned long *data_length, const void *headers,
             unsigned long *header_length, long *flag, long *rc);
/* This and the next call split CCWRITE's arguments in two; the flag goes with the headers. */
long HTTPD_CC_WriteData(void *entry, const void *data, unsigned long *data_length, long *rc);
long HTTPD_CC_WriteHeaders(void *entry, const void *headers, unsigned long *header_length, long *flag, long *rc);
void CCSWAP(void *old_entry, void *source_entry, long *rc);
long *CCGCONF(long *config);
void CCGATTR(void *entry, HTCCAttributes *attributes, void *ignored, long *rc);
long CCSATTR(void *entry, HTCCAttributes *attributes, long *value, long *rc);
long HTTPD_CC_Dis_CDF(long value);
long HTTPD_CC_Ena_CDF(long value);
long HTTPD_CC_CDFEnable(void *entry, long value);
long HTGETCUR(void *a, void *b);
long HTDROPCUR(void *a, void *b);
long HTINSCUR(void *a, void *b, void *c);

/* Valid indexes are 0 to 33. The array is not const, so a plug-in's write would change it for the
   whole process. */
extern long errmap[34];
extern long CCAPIVersion[2];

#ifdef __cplusplus
}
#endif
