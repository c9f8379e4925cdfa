#pragma once
// Small path and error-text helpers the rest of the host builds names with.
#include "runtime/core/deru_error.h"
#include "runtime/text/sstring.h"

// The directory holding the rez executable, ending in "/"; empty until start-up sets it.
extern sstring strRezPath;
const sstring& GetRezPath();

// Directory and name joined by exactly one "/". The flag does not change the result.
sstring MakeFilePath(const sstring& directory, const sstring& name, bool flag = false);
// MakeFilePath with a final "/" added when missing.
sstring MakeDirPath(const sstring& directory, const sstring& name, bool flag = false);
// The working directory at the first call, ending in "/"; never refreshed.
sstring GetCurrentDir();
// Adds ".radiz" unless the name ends in exactly that (after at least one other
// character); true when the possibly extended name exists (any kind of file).
bool CheckFilename(sstring& name);
// The error's text, or "Exception <code> has occurred" when it has none.
sstring GetExceptionString(const deruError& error);
