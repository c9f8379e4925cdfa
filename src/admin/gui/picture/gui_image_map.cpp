/*
 * Turns the shapes of an image map into Qt regions and answers which link lies under a point. Each
 * shape is converted once, at construction, so a hit test is only a containment check. A map owns
 * its regions and clones them when it is copied or given a new one, so no two maps share a region.
 */
#include "admin/gui/picture/gui_image_map.h"

#include <QPolygon>

guiImageMapRegion::guiImageMapRegion(const sstring& link, int x, int y, int width, int height)
    : region(QRegion(x, y, width, height)), href(link) {}

// Qt takes the bounding box: centre (50, 40) with radius 10 gives the 20 by 20 box at (40, 30).
guiImageMapRegion::guiImageMapRegion(const sstring& link, int cx, int cy, int radius)
    : region(QRegion(cx - radius, cy - radius, 2 * radius, 2 * radius, QRegion::Ellipse)), href(link) {}

guiImageMapRegion::guiImageMapRegion(const sstring& link, const int* xs, const int* ys, int count) : href(link) {
    QPolygon points;
    for (int i = 0; i < count; ++i) points << QPoint(xs[i], ys[i]);
    region = QRegion(points, Qt::OddEvenFill);
}

guiImageMapRegion& guiImageMapRegion::operator=(const guiImageMapRegion& other) {
    region = other.region;
    href = other.href;
    return *this;
}

guiImageMapRegion* guiImageMapRegion::Clone() const { return new guiImageMapRegion(*this); }

sstring guiImageMapRegion::hitTest(int x, int y) const {
    // A default-constructed region has no shape and holds no point.
    if (region && region->contains(QPoint(x, y))) return href;
    return sstring();
}

guiImageMap::guiImageMap(const guiImageMap& other) : mapTitle(other.mapTitle) {
    for (const auto& region : other.regions) regions.emplace_back(region->Clone());
}

guiImageMap& guiImageMap::operator=(const guiImageMap& other) {
    // Without this, self-assignment would clear the list it is about to clone.
    if (&other == this) return *this;
    mapTitle = other.mapTitle;
    regions.clear();
    for (const auto& region : other.regions) regions.emplace_back(region->Clone());
    return *this;
}

guiImageMap* guiImageMap::Clone() const { return new guiImageMap(*this); }

void guiImageMap::addRegion(const guiImageMapRegion& region) { regions.emplace_back(region.Clone()); }

sstring guiImageMap::hitTest(int x, int y) const {
    for (const auto& region : regions) {
        sstring link = region->hitTest(x, y);
        if (link.getLength() != 0) return link;
    }
    return sstring();
}
