#pragma once
// Normalisation of absolute search paths: "." dropped, ".." climbing, the result
// always beginning with two slashes and ending with one (/a/./b/../c -> //a/c/).
#include "runtime/text/sstring.h"

#include <string>

// Panics on a path that does not begin with "/".
sstring RemovePathRedundancy(const sstring& path);
std::string RemovePathRedundancy(const std::string& path);
