#pragma once
/* The FTP gateway: control sessions kept per thread (at most two, logged in
 * once and reused by the thread's later requests to the same server and
 * user), the data connection of each request (passive first, active as the
 * fall-back), the server location relative to the session's directory, and
 * the load function that lists, retrieves, stores and deletes. Sessions and
 * their texts live on the heap: they outlive the request's pool. */

#include <netinet/in.h>
#include <time.h>

#include "library/core/ht_defs.h"
#include "library/memory/mem_pool.h"
#include "library/request/request.h"

HT_BEGIN_DECLS

typedef struct HTSocket HTSocket;
typedef struct HTFTPSession HTFTPSession;

typedef struct HTFTPLogin {
    char *host;     /* the address's host without user part and port */
    char *user;
    char *password; /* zeroed before it is freed or replaced */
    int password_given;
    int anonymous;
} HTFTPLogin;

#define HT_FTP_PASSIVE 0
#define HT_FTP_LISTENING 1
#define HT_FTP_ACCEPTED 2

typedef struct HTFTPDataConnection {
    HTSocket *socket;       /* connected (passive), listening or accepted (active) */
    HTAtom *content_type;
    int mode;               /* HT_FTP_PASSIVE, HT_FTP_LISTENING, HT_FTP_ACCEPTED */
    int directory;
    char transfer_type[8];  /* the argument of TYPE */
    HTFTPSession *session;
    char port_argument[32]; /* "h1,h2,h3,h4,p1,p2" of the listening socket */
} HTFTPDataConnection;

#define HT_FTP_STATE_NEW 0
#define HT_FTP_STATE_LOGIN 1
#define HT_FTP_STATE_READY 2
#define HT_FTP_STATE_DATA 3
#define HT_FTP_STATE_DONE 5
#define HT_FTP_STATE_FAILED (-2)

struct HTFTPSession {
    struct in_addr address; /* network order */
    unsigned short port;    /* host order */
    HTSocket *control;
    HTInputSocket *reader;
    char *location;         /* the server directory, "" at first */
    HTFTPLogin *login;
    HTChunk *welcome;       /* heap chunks */
    HTChunk *last_reply;
    int server_type;        /* -1 until known */
    int type_unsure;
    int use_list;
    int load_state;
    HTFTPDataConnection *data;
    int columns;            /* listing columns the server's LIST lines carry */
    char *home;             /* PWD's answer when it begins with "/" */
    int home_is_base;
    int absolute_path;      /* the address asked for "%2F..." */
    char transfer_type[8];
};

/* Time a data wait may take, in hundredths of a second (0 or less: 1000). */
extern int HTFTPTimeOut;

/* Control connection, login and sessions. */
HTFTPSession *HTFTP_init_con(HTRequest *request, const char *address, HTThdGlobals *record);
int HTFTP_login(HTFTPSession *session, HTRequest *request, HTThdGlobals *record);
int HTFTP_send_cmd(HTFTPSession *session, const char *command, const char *argument, HTRequest *request,
                   HTThdGlobals *record);
int HTFTP_get_response(HTFTPSession *session, HTChunk **reply, HTThdGlobals *record);
void HTFTPParseWelcome(HTChunk **reply);
int HTFTP_close_ctrl_con(HTFTPSession *session, HTThdGlobals *record);
int HTFTP_abort_ctrl_con(HTFTPSession *session, HTThdGlobals *record);
int HTFTP_disable_session(HTThdGlobals *record);
HTSocket *HTDoCtrlConnect(HTRequest *request, const char *host, int port, struct sockaddr_in *address,
                          HTThdGlobals *record);
int HTFTP_parse_login(HTRequest *request, const char *address, HTFTPLogin *login, int *port, HTThdGlobals *record);
int HTFTP_parse_datatype(const char *address, char *type, HTThdGlobals *record);
void HTFTPLogin_free(HTFTPLogin *login);
int compareCtrlPointers(void *session, void *other);

/* Data connections and the server location. */
int HTFTP_get_data_con(HTRequest *request, HTFTPDataConnection *data, const char *address, HTThdGlobals *record);
int HTFTP_switch_to_port(HTFTPDataConnection *data, HTRequest *request, HTThdGlobals *record);
int HTFTP_look_for_data(HTRequest *request, HTFTPDataConnection *data);
HTSocket *HTDoDataConnect(HTRequest *request, const char *host, int port, HTThdGlobals *record);
/* Only a connection from peer (when given) is taken; others are closed. */
HTSocket *HTDoAccept(HTRequest *request, HTSocket *listening, const struct in_addr *peer, HTThdGlobals *record);
HTSocket *get_listen_socket(HTFTPDataConnection *data, HTThdGlobals *record);
int HTFTP_close_data_con(HTFTPSession *session, HTThdGlobals *record);
char *HTFTPLocation(HTFTPSession *session, const char *address, HTRequest *request, HTThdGlobals *record);
char *HTFTP_findRelative(const char *target, const char *base, HTThdGlobals *record);
HTFTPDataConnection *HTFTPDataConnection_new(HTAtom *content_type, const char *transfer_type);
void HTFTPDataConnection_free(HTFTPDataConnection *data, HTThdGlobals *record);

/* Transfers and the load. */
int HTFTP_get_dir(HTFTPSession *session, HTRequest *request, const char *path, HTThdGlobals *record);
int HTFTP_get_file_lastmod_date(HTFTPSession *session, HTRequest *request, const char *path, const char *address,
                                time_t *date, HTThdGlobals *record);
int HTFTP_get_file(HTFTPSession *session, HTRequest *request, const char *path, const char *address,
                   HTThdGlobals *record);
int HTFTP_put_file(HTFTPSession *session, HTRequest *request, const char *path, const char *address,
                   HTThdGlobals *record);
int HTSendFTPFile(HTFTPSession *session, HTRequest *request, HTThdGlobals *record);
int HTFTP_delete_file(HTFTPSession *session, HTRequest *request, const char *path, const char *address,
                      HTThdGlobals *record);
void HTFTP_send_OK_response(int for_delete, HTRequest *request, HTThdGlobals *record);

/* The listing page of an FTP directory from the entries reader gives (1 an
 * entry, 0 the end, another value an error); 29999 when the page was
 * written, else the reader's error. */
struct DirFileInfo;
typedef int (*HTFTPLineReader)(HTFTPDataConnection *data, struct DirFileInfo *entry, int last_modified,
                               HTThdGlobals *record);
int HTFTPBrowseDirectory(HTRequest *request, const char *path_shown, HTFTPDataConnection *data,
                         HTFTPLineReader reader, HTThdGlobals *record);
void HTDirOutFtpTop(HTStream *stream, HTAnchor *anchor, HTFTPDataConnection *data, const char *header_cells,
                    const char *path_shown, const char *welcome, int spare, HTThdGlobals *record);

HT_END_DECLS
