#pragma once
// The --lib-conf file: one library configuration call per line, its
// arguments in the call's order ("-" for an absent one), or "Set FIELD
// VALUE" for a listing or suffix setting.

#include <string>

#include "weblib.h"

namespace proxyhost {

// Empty on success, else "line N: why".
std::string LoadLibConf(const std::string &path, HTLibraryConfig *config);

}  // namespace proxyhost
