#pragma once
// What markup says of the element it is read into, as values the element
// applies itself: the colours, background, alignment, size and border of the
// page's body (of the document without one), and the sizes of the window it
// opens. An attribute not given stays
// unset and leaves the element as it was. The parser reads tables, cells and
// objects into the same values.
#include <optional>

#include "admin/gui/element/gui_types.h"
#include "runtime/text/sstring.h"

struct guiColorSettings {
    std::optional<guiColor> text;
    std::optional<guiColor> link;
    std::optional<guiColor> activeLink;
};

struct guiBackgroundSettings {
    std::optional<guiColor> color;
    sstring picture;
};

struct guiAlignmentSettings {
    std::optional<std::int32_t> horizontal;
    std::optional<std::int32_t> vertical;
};

struct guiSizeSetting {
    std::int32_t unit = guiUnitUnbound;
    std::uint32_t value = 0;
};

struct guiRestrictSettings {
    std::optional<guiSizeSetting> width;
    std::optional<guiSizeSetting> height;
};

// The border, its colours (only with a border), the spacing and the scrolling.
struct guiBorderSettings {
    std::uint32_t border = 0;
    std::optional<guiColor> light;
    std::optional<guiColor> color;
    std::optional<guiColor> dark;
    std::int32_t divide = 0;
    std::optional<std::int32_t> useSystemFont;
    std::optional<guiSizePolicy> sizePolicy;
};

// Only a window's first page sets them. A pair with either side not 0 is
// given, and its 0 side leaves that size as it is.
struct guiWindowSizeSettings {
    std::int32_t minWidth = 0;
    std::int32_t minHeight = 0;
    std::int32_t maxWidth = 0;
    std::int32_t maxHeight = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool noResize = false;
};

struct guiPageSettings {
    guiColorSettings colors;
    guiBackgroundSettings background;
    guiAlignmentSettings alignment;
    guiRestrictSettings size;
    guiBorderSettings border;
    guiWindowSizeSettings window;
};
