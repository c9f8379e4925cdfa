#pragma once
// The rules a package header must meet, checked in the order the package
// format gives; the first rule broken is raised as deruError with code 0.

#include "admin/platform/package/radiz_checksum.h"

struct RadizHeaderFlags {
    bool enforceVersion = false;
    bool release = false;
};

// `csum` is the HEADER element's CSUM attribute (empty: no checksum check).
// Tags missing from the header count as empty; the map is not changed.
RadizHeaderFlags CheckHeaderRules(const RadizHeaderMap& header, const sstring& csum);
