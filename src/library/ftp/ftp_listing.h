#pragma once
/* FTP server typing and listing lines: the type a server gets right after
 * its login (which decides whether LIST is used, which columns its lines
 * carry and how they are read), the line reader over a data connection, the
 * per-type line parsers with their date and permission readers, and the FTP
 * listing page built from the entries. */

#include <sys/types.h>
#include <time.h>

#include "library/core/ht_defs.h"
#include "library/ftp/ftp_session.h"
#include "library/request/request.h"

HT_BEGIN_DECLS

/* Server types; HTFTPServerTypeName gives the name traces print. */
#define HT_FTP_SERVER_UNKNOWN (-1)
#define HT_FTP_SERVER_GENERIC 0
#define HT_FTP_SERVER_MACHTEN 1
#define HT_FTP_SERVER_UNIX 2
#define HT_FTP_SERVER_VMS 3
#define HT_FTP_SERVER_HALM 4
#define HT_FTP_SERVER_DCTS 5
#define HT_FTP_SERVER_TCPC 6
#define HT_FTP_SERVER_KRELL_MAC 7
#define HT_FTP_SERVER_NCSA 8
#define HT_FTP_SERVER_WINDOWS_NT 9
#define HT_FTP_SERVER_WINDOWS_NT_UNIX 10 /* a Windows NT server that lists UNIX lines */
#define HT_FTP_SERVER_QUORV 11
#define HT_FTP_SERVER_KTR_PASCAL 12
#define HT_FTP_SERVER_KTR_C 13
#define HT_FTP_SERVER_KTR_GRELT_C 14

/* Listing columns a server's lines carry. */
#define HT_FTP_COLUMN_DATE 0x80
#define HT_FTP_COLUMN_SIZE 0x40
#define HT_FTP_COLUMN_GROUP 0x20
#define HT_FTP_COLUMN_OWNER 0x10
#define HT_FTP_COLUMN_LINKS 0x08
#define HT_FTP_COLUMN_OTHERS 0x04
#define HT_FTP_COLUMN_GROUP_PERMISSIONS 0x02
#define HT_FTP_COLUMN_OWNER_PERMISSIONS 0x01
#define HT_FTP_COLUMNS_ALL 0x1ff

/* One listing entry; texts live in the thread's pool. */
typedef struct DirFileInfo {
    char *name;
    mode_t mode;         /* file type and permission bits as in st_mode */
    int link_count;
    char *owner;
    char *group;
    unsigned long size;  /* bytes */
    time_t date;         /* seconds since the epoch, 0 when unknown */
} DirFileInfo;

void DirFileInfoClear(DirFileInfo *entry);
const char *HTFTPServerTypeName(int server_type);

/* Sends SYST and PWD on a session that just logged in and sets its type,
 * use-LIST flag, columns and home directory (with the control connection's
 * commands, beside them). 0 typed; -2 a command failed or PWD was refused. */
int HTFTPServerInfo(HTFTPSession *session, HTRequest *request, HTThdGlobals *thread);
/* The two steps of the typing on replies already read: the SYST reply (its
 * code and full text) gives 1 when it decided the type; the PWD reply gives
 * 0, or -2 when it was not 2xx. */
int HTFTPServerTypeFromSyst(HTFTPSession *session, int code, const char *reply);
int HTFTPServerTypeFromPwd(HTFTPSession *session, int code, const char *reply, int syst_decided,
                           HTThdGlobals *thread);

/* A new listing begins on this thread: the next HTFTP_get_dir_string makes a
 * fresh reader over the data socket (and frees one a broken listing left). */
void HTFTP_new_listing(HTThdGlobals *thread);
/* The next entry of the listing on the data connection: 1 one entry read;
 * 0 end of listing; a negative read error otherwise. */
int HTFTP_get_dir_string(HTFTPDataConnection *data, DirFileInfo *entry, int last_modified, HTThdGlobals *thread);
/* 1 when the line gave an entry. */
int HTFTP_parse_dir_entry(HTFTPDataConnection *data, const char *line, int first_line, DirFileInfo *entry,
                          int last_modified, HTThdGlobals *thread);
int parse_unix_line(const char *line, DirFileInfo *entry, int last_modified, HTFTPDataConnection *data,
                    HTThdGlobals *thread);
int parse_vms_line(const char *line, DirFileInfo *entry, HTFTPDataConnection *data, HTThdGlobals *thread);
int parse_quorv_line(const char *line, DirFileInfo *entry, int last_modified, HTFTPDataConnection *data,
                     HTThdGlobals *thread);
int parse_nt_line(const char *line, DirFileInfo *entry, int last_modified, HTFTPDataConnection *data,
                  HTThdGlobals *thread);

/* Dates of listing lines, against the shared clock; 0 when the text is not a
 * date. With last_modified, a date without a time is the end of its day. */
time_t HTStrpTime(const char *text, int last_modified, HTFTPDataConnection *data);
time_t HTVMSStrpTime(const char *text, HTFTPDataConnection *data);
time_t HTQUORVStrpTime(const char *text, int last_modified, HTFTPDataConnection *data);
/* 0 to 11 for "JAN" to "DEC" (upper case), -1 otherwise. */
int HTStrpMonth(const char *text);
/* Mode bits of a 10-character permission text such as "drwxr-xr-x". */
mode_t HTFTPFilePerm(const char *text);

/* The FTP listing page. The reader is HTFTP_get_dir_string; 29999 after the
 * page, or the reader's error value. */
typedef int (*HTFTPLineReader)(HTFTPDataConnection *data, DirFileInfo *entry, int last_modified,
                               HTThdGlobals *thread);
int HTFTPBrowseDirectory(HTRequest *request, const char *path_shown, HTFTPDataConnection *data,
                         HTFTPLineReader reader, HTThdGlobals *thread);
void HTDirOutFtpTop(HTStream *stream, HTAnchor *anchor, HTFTPDataConnection *data, const char *header_cells,
                    const char *path_shown, const char *welcome_text, int spare, HTThdGlobals *thread);

HT_END_DECLS
