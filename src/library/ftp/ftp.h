#pragma once
/* The FTP gateway: control sessions kept per thread (at most two, logged in
 * once and reused by the thread's later requests to the same server and
 * user), the data connection of each request (passive first, active as the
 * fall-back), the server location relative to the session's directory, and
 * the load function that lists, retrieves, stores and deletes. Sessions and
 * their texts live on the heap: they outlive the request's pool. The records
 * are in library/ftp/ftp_session.h. */

#include <netinet/in.h>
#include <time.h>

#include "library/core/ht_defs.h"
#include "library/ftp/ftp_session.h"
#include "library/memory/mem_pool.h"

HT_BEGIN_DECLS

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

HT_END_DECLS
