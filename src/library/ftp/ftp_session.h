#pragma once
/* The FTP gateway's records: the control session with its login, and the
 * data connection of one request. The control side (connecting, commands,
 * replies, login, the session list) and the data side fill them; the server
 * typing and the listing readers (library/ftp/ftp_listing.h) read and set the
 * typing fields. */

#include <netinet/in.h>

#include "library/core/ht_defs.h"
#include "library/memory/mem_pool.h"

HT_BEGIN_DECLS

typedef struct HTSocket HTSocket;
typedef struct HTFTPDataConnection HTFTPDataConnection;

typedef struct HTFTPLogin {
    char *host;         /* the address's host without user part and port */
    char *user;
    char *password;     /* overwritten with zeros before it is freed or replaced */
    int password_given;
    int anonymous;
} HTFTPLogin;

/* Load states of a session. */
#define HT_FTP_STATE_NEW 0
#define HT_FTP_STATE_LOGGING_IN 1
#define HT_FTP_STATE_READY 2
#define HT_FTP_STATE_DATA_OPEN 3
#define HT_FTP_STATE_DONE 5
#define HT_FTP_STATE_FAILED (-2)

typedef struct HTFTPSession {
    struct in_addr server_address; /* network order */
    unsigned short port;           /* 21 unless the address gives one */
    HTSocket *control_socket;      /* null when closed */
    HTInputSocket *reply_reader;
    char *current_location;        /* owned; "" at first */
    HTFTPLogin *login;             /* owned */
    HTChunk *welcome_text;
    HTChunk *last_reply;
    int server_type;               /* HT_FTP_SERVER_UNKNOWN until typed */
    int type_unsure;               /* 1 until the type is decided */
    int use_list;                  /* 1: LIST output can be parsed */
    int load_state;
    HTFTPDataConnection *data_connection;
    int listing_columns;           /* HT_FTP_COLUMN_* bits */
    char *home_directory;          /* owned; null unless PWD gave a "/"-rooted one */
    int home_is_base;
    int absolute_path;             /* the address asked for a path from the root */
    char transfer_type[8];         /* "A" for a new session */
} HTFTPSession;

/* Modes of a data connection. */
#define HT_FTP_DATA_PASSIVE 0
#define HT_FTP_DATA_LISTENING 1
#define HT_FTP_DATA_ACCEPTED 2

struct HTFTPDataConnection {
    HTSocket *socket;      /* connected, listening or accepted */
    HTAtom *content_type;  /* from the suffix table */
    int mode;              /* HT_FTP_DATA_* */
    int directory;         /* 1: the address names a directory */
    char transfer_type[8]; /* for TYPE: the path's type parameter, "A" or "I" */
    HTFTPSession *session;
};

HT_END_DECLS
