#pragma once
/* The SSL plug-in's server tables: client-certificate expressions, the
 * certificate table (label, client-authentication mode and expression by
 * local address), the CRL server table, and the certificate expiry mail. */

#include <netinet/in.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

/* One element of certificate information, laid out as the toolkit's. */
typedef struct HTCertElement {
    int kind;
    const char *value;
    unsigned length;
} HTCertElement;

#define HT_SSL_NODE_LEAF 0
#define HT_SSL_NODE_AND 1
#define HT_SSL_NODE_OR 2
#define HT_SSL_NODE_NOT 3

typedef struct SSLLogicNode {
    int op;
    int id;        /* leaf: the certificate element kind */
    int differs;   /* leaf: "!=" */
    char *pattern; /* leaf */
    struct SSLLogicNode *left;
    struct SSLLogicNode *right;
    int cached_index; /* where the element was found last */
    void *lock;
} SSLLogicNode;

/* The parsed expression, or null for a faulty one. */
SSLLogicNode *generateSSLClientCertLogicExpression(const char *text);
void SSLLogicNode_free(SSLLogicNode *node);
/* 1 when the certificate's elements satisfy the expression. */
int caculateSSLClientCertExpression(SSLLogicNode *node, const HTCertElement *elements, int count);
/* The element kind of an attribute keyword at text (its length in *length), or -1. */
int getSSLClientCertAttribute(const char *text, int *length);

typedef struct SSLCertRecord {
    char *label;
    int mode; /* 0 none, 1 required, 2 optional client certificate */
    SSLLogicNode *expression;
} SSLCertRecord;

void SSLCertTableInit(void);
int SSLCertTableAdd(void *ignored, const char *host, const char *label, int mode, const char *expression);
SSLCertRecord *SSLCertTableLookup(struct in_addr address);
void EnableSSLCertLabels(void);
extern int HTSSL_certLabelsEnabled;

#define HT_SSL_CRL_SERVERS 10
typedef struct SSLCRLEntry {
    int in_use;
    char *server;
    int port;
    char *user;
    char *password;
} SSLCRLEntry;
extern SSLCRLEntry HTSSL_crlTable[HT_SSL_CRL_SERVERS];
void SSLCRLTableInit(void);
int SSLCRLTableAdd(void *ignored, const char *server, int port, const char *user, const char *password);

/* Whole days from now until a "valid to" value (decimal seconds), toward zero. */
int HTSSL_daysLeft(const char *valid_to, long now);
/* The expiry mail's text for the address and days (below 0: expired). */
int HTSSL_formatExpiryMail(const char *address, int days, char *buffer, int size);
/* 1: an address that can go to the mail program as its own argument. */
int HTSSL_safeMailAddress(const char *address);
/* Starts /usr/lib/sendmail -t ADDRESS without a shell and writes the mail:
 * 1 sent, 0 when the agent could not start or the address is refused. */
int SendMailToWebMaster(const char *address, int days);

HT_END_DECLS
