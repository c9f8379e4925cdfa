#pragma once
// The geometry and style values every page element carries.
#include <cstdint>

// Note the field order: left, width, top, height.
struct guiRect {
    std::int32_t x = 0;
    std::int32_t cx = 0;
    std::int32_t y = 0;
    std::int32_t cy = 0;

    bool contains(int px, int py) const { return x <= px && px < x + cx && y <= py && py < y + cy; }
};

struct guiColor {
    std::int32_t red = 0;
    std::int32_t green = 0;
    std::int32_t blue = 0;

    static const guiColor White;
    static const guiColor LightGray;
    static const guiColor DarkGray;
    static const guiColor Black;
    static const guiColor BrightRed;
    static const guiColor BrightGreen;
    static const guiColor BrightBlue;

    bool operator==(const guiColor&) const = default;
};


enum guiHorzAlign : std::int32_t { guiAlignLeft = 0, guiAlignCenter = 1, guiAlignRight = 2 };
enum guiVertAlign : std::int32_t { guiAlignTop = 0, guiAlignVCenter = 1, guiAlignBottom = 2 };

struct guiAlignment {
    std::int32_t horizontal = guiAlignLeft;
    std::int32_t vertical = guiAlignVCenter;
    bool operator==(const guiAlignment&) const = default;
};

enum guiSizePolicy : std::int32_t { guiSizeScroll = 0, guiSizeResize = 1, guiSizeFixed = 2 };

enum guiSizeUnit : std::int32_t { guiUnitUnbound = 0, guiUnitPixels = 1, guiUnitPercent = 2 };

// A size asked for by the markup or worked out by the layout.
struct guiSizeRequest {
    std::int32_t cxMin = 0;
    std::int32_t cyMin = 0;
    std::int32_t unitX = guiUnitUnbound;
    std::int32_t unitY = guiUnitUnbound;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};

// The layout markers that share the child list with the elements.
enum guiMarker : std::uintptr_t {
    guiMarkerNull = 0,
    guiMarkerParagraph = 1,
    guiMarkerLineBreak = 2,
    guiMarkerAlignLeft = 3,
    guiMarkerAlignCenter = 4,
    guiMarkerAlignRight = 5,
};

// Every entry below this value is a marker, never an element.
inline constexpr std::uintptr_t kGuiMarkerLimit = 32;

// getType() values.
enum guiElementType : int {
    guiTypeHtml = 0,
    guiTypeBase = 1,
    guiTypeForm = 2,
    guiTypeImage = 3,
    guiTypeText = 4,
    guiTypeControl = 5,
    guiTypeFrameset = 6,
    guiTypeCustom = 7,
};
