// Placeholders until the FTP listing page is built.

#include "library/ftp/ftp_listing.h"

extern "C" {

int HTFTPBrowseDirectory(HTRequest *, const char *, HTFTPDataConnection *, HTFTPLineReader, HTThdGlobals *) {
    return -1;
}
void HTDirOutFtpTop(HTStream *, HTAnchor *, HTFTPDataConnection *, const char *, const char *, const char *, int,
                    HTThdGlobals *) {}

}  // extern "C"
