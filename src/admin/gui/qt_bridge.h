#pragma once
// Conversions between the system's strings and colours and Qt's, clipped tiling
// and filling, and font pixel sizes that give page text of a point size the same
// line height on every display. GUI thread only.
#include <QColor>
#include <QFont>
#include <QString>

#include "admin/gui/element/gui_types.h"
#include "runtime/text/sstring.h"

class QBrush;
class QPainter;
class QPixmap;
class QRegion;

QString sstoq(const sstring& text);
sstring qtoss(const QString& text);
guiColor qtogui(const QColor& color);
QColor guitoq(const guiColor& color);

// Tiles the picture over every rectangle of the region, the tiling anchored at (ox, oy).
void drawClippedTile(QPainter* painter, const QPixmap& picture, int ox, int oy, const QRegion* region);
void fillClippedRect(QPainter* painter, const QBrush& brush, const QRegion* region);

// The line-height limit in pixels for a requested point size.
int fontHeightLimit(int size);
// The largest pixel size from 5 up whose line height stays within the limit, or
// the size itself when even 5 pixels is too tall; measured once per family and size.
int findFontHeight(QFont font, int size);
void normalizeFontHeight(QFont& font, int size);
// How many fonts findFontHeight has measured; for tests.
unsigned fontMeasureCount();
