#pragma once
// Heap copies of configuration texts for the file units; a failed allocation
// is reported as the named function's.

namespace weblib_file {

// Null stays null.
char *OwnedCopy(const char *text, const char *function);

}  // namespace weblib_file
