#pragma once
// The script names of the size policies: "SCROLL", "RESIZE" and "FIXED", exact case.
#include <optional>

#include "admin/gui/element/gui_types.h"
#include "runtime/text/sstring.h"

inline std::optional<guiSizePolicy> guiSizePolicy_fromName(const sstring& name) {
    if (name == "SCROLL") return guiSizeScroll;
    if (name == "RESIZE") return guiSizeResize;
    if (name == "FIXED") return guiSizeFixed;
    return std::nullopt;
}

// Any other value reads as "RESIZE".
inline const char* guiSizePolicy_name(int policy) {
    if (policy == guiSizeScroll) return "SCROLL";
    if (policy == guiSizeFixed) return "FIXED";
    return "RESIZE";
}
