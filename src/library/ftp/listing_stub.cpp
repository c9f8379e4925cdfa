// Placeholders until the readers are built.

#include "library/ftp/ftp_listing.h"

extern "C" {

void DirFileInfoClear(DirFileInfo *entry) {
    if (entry != nullptr) *entry = DirFileInfo{};
}
const char *HTFTPServerTypeName(int) { return "UNKNOWN_"; }
int HTFTPServerTypeFromSyst(HTFTPSession *, int, const char *) { return 0; }
int HTFTPServerTypeFromPwd(HTFTPSession *, int, const char *, int, HTThdGlobals *) { return -2; }
void HTFTP_new_listing(HTThdGlobals *) {}
int HTFTP_get_dir_string(HTFTPDataConnection *, DirFileInfo *, int, HTThdGlobals *) { return 0; }
int HTFTP_parse_dir_entry(HTFTPDataConnection *, const char *, int, DirFileInfo *, int, HTThdGlobals *) { return 0; }
int parse_unix_line(const char *, DirFileInfo *, int, HTFTPDataConnection *, HTThdGlobals *) { return 0; }
int parse_vms_line(const char *, DirFileInfo *, HTFTPDataConnection *, HTThdGlobals *) { return 0; }
int parse_quorv_line(const char *, DirFileInfo *, int, HTFTPDataConnection *, HTThdGlobals *) { return 0; }
int parse_nt_line(const char *, DirFileInfo *, int, HTFTPDataConnection *, HTThdGlobals *) { return 0; }
time_t HTStrpTime(const char *, int, HTFTPDataConnection *) { return 0; }
time_t HTVMSStrpTime(const char *, HTFTPDataConnection *) { return 0; }
time_t HTQUORVStrpTime(const char *, int, HTFTPDataConnection *) { return 0; }
int HTStrpMonth(const char *) { return -1; }
mode_t HTFTPFilePerm(const char *) { return 0; }
int HTFTPBrowseDirectory(HTRequest *, const char *, HTFTPDataConnection *, HTFTPLineReader, HTThdGlobals *) {
    return -1;
}
void HTDirOutFtpTop(HTStream *, HTAnchor *, HTFTPDataConnection *, const char *, const char *, const char *, int,
                    HTThdGlobals *) {}

}  // extern "C"
