#pragma once
// Client-side image maps: a named list of regions (rectangles, circles and
// even-odd polygons), each with a link. The first region that holds a point and
// has a link answers for it.
#include <QRegion>

#include <memory>
#include <optional>
#include <vector>

#include "runtime/text/sstring.h"

class guiImageMapRegion {
public:
    guiImageMapRegion() = default;
    // The rectangle of that corner and size.
    guiImageMapRegion(const sstring& href, int x, int y, int width, int height);
    // The circle of that centre and radius.
    guiImageMapRegion(const sstring& href, int cx, int cy, int radius);
    // The polygon through the points, filled by the even-odd rule.
    guiImageMapRegion(const sstring& href, const int* xs, const int* ys, int count);
    virtual ~guiImageMapRegion() = default;
    guiImageMapRegion(const guiImageMapRegion&) = default;
    virtual guiImageMapRegion& operator=(const guiImageMapRegion& other);
    virtual guiImageMapRegion* Clone() const;

    // The link when the region holds the point, else "".
    sstring hitTest(int x, int y) const;
    const sstring& getHref() const { return href; }
    const std::optional<QRegion>& getRegion() const { return region; }

private:
    std::optional<QRegion> region;
    sstring href;
};

class guiImageMap {
public:
    explicit guiImageMap(const sstring& name) : mapTitle(name) {}
    guiImageMap(const guiImageMap& other);
    virtual ~guiImageMap() = default;
    virtual guiImageMap& operator=(const guiImageMap& other);
    virtual guiImageMap* Clone() const;

    const sstring& getName() const { return mapTitle; }
    // Keeps a copy of the region.
    void addRegion(const guiImageMapRegion& region);
    unsigned getRegionCount() const { return static_cast<unsigned>(regions.size()); }
    const guiImageMapRegion* getRegion(unsigned index) const {
        return index < regions.size() ? regions[index].get() : nullptr;
    }
    sstring hitTest(int x, int y) const;

private:
    sstring mapTitle;
    std::vector<std::unique_ptr<guiImageMapRegion>> regions;
};
