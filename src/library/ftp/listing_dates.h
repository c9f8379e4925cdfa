#pragma once
// What the listing parsers share about dates. Not part of the C interface.

#include <time.h>

#include "library/ftp/ftp_listing.h"

namespace rez_library_ftp {

// The server type of the data connection's session; unknown without one.
int ServerTypeOf(const HTFTPDataConnection *data);

// The "now" the date readers of the calling thread compare with: the shared
// clock, or a fixed time (tests); 0 returns to the clock.
void SetListingNow(time_t fixed);
time_t ListingNow();

}  // namespace rez_library_ftp
