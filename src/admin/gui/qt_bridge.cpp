/*
 * Carries text and colours between the program's types and Qt's, paints through clip regions, and
 * picks font pixel sizes by measuring. normalizeFontHeight asks findFontHeight for the size, which
 * keeps its answers in a process-wide map without a lock.
 */
#include "admin/gui/qt_bridge.h"

#include <QBrush>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QRegion>

#include <map>
#include <utility>

QString sstoq(const sstring& text) {
    // The cast relies on both sides using 16-bit units; the length counts units, not characters.
    return QString(reinterpret_cast<const QChar*>(text.getUnicode()), static_cast<qsizetype>(text.getLength()));
}

sstring qtoss(const QString& text) {
    sstring out;
    const QChar* units = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) out += static_cast<unsigned short>(units[i].unicode());
    return out;
}

guiColor qtogui(const QColor& color) { return guiColor{color.red(), color.green(), color.blue()}; }

QColor guitoq(const guiColor& color) { return QColor(color.red, color.green, color.blue); }

void drawClippedTile(QPainter* painter, const QPixmap& picture, int ox, int oy, const QRegion* region) {
    if (region == nullptr || picture.isNull()) return;
    // The offset keeps the pattern continuous across rectangles: with ox 10, a part starting at x
    // 30 begins 20 pixels into the tiling.
    for (const QRect& part : *region)
        painter->drawTiledPixmap(part, picture, QPoint(part.x() - ox, part.y() - oy));
}

void fillClippedRect(QPainter* painter, const QBrush& brush, const QRegion* region) {
    if (region == nullptr) return;
    for (const QRect& part : *region) painter->fillRect(part, brush);
}

int fontHeightLimit(int size) {
    if (size <= 8) return 11;
    if (size <= 10) return 14;
    if (size <= 12) return 16;
    if (size <= 14) return 20;
    if (size <= 18) return 24;
    if (size <= 24) return 29;
    return 37;
}

namespace {
unsigned measured = 0;

std::map<std::pair<QString, int>, int>& fontSizes() {
    static auto* cache = new std::map<std::pair<QString, int>, int>();
    return *cache;
}
}  // namespace

unsigned fontMeasureCount() { return measured; }

int findFontHeight(QFont font, int size) {
    const std::pair<QString, int> key(font.family(), size);
    auto& cache = fontSizes();
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    const int limit = fontHeightLimit(size);
    int result = size;
    // For size 10 the limit is 14, so 5 to 13 pixels are tried. The loop stops at the first height
    // over the limit, keeping the last size that fitted.
    for (int pixels = 5; pixels < limit; ++pixels) {
        QFont probe(font.family(), 12, QFont::Normal, false);
        probe.setPixelSize(pixels);
        ++measured;
        if (QFontMetrics(probe).height() > limit) break;
        result = pixels;
    }
    cache[key] = result;
    return result;
}

// Only the family survives; weight, slant and other settings of the font passed in are dropped.
void normalizeFontHeight(QFont& font, int size) {
    QFont plain(font.family(), 100, QFont::Normal, false);
    plain.setPixelSize(findFontHeight(plain, size));
    font = plain;
}
