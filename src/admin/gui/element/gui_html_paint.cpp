// Painting and geometry of the base element: border, group-box caption,
// background colour or tiles, scroll-bar corner and children, and the
// conversions between an element's rectangle and its window.
#include <QPainter>
#include <QPalette>
#include <QRegion>
#include <QScrollBar>

#include <algorithm>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_live_elements.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/qt_bridge.h"

namespace {

// Qt 3's pixels: a frame of w x h covers exactly w x h pixels (QPainter::drawRect
// of Qt 6 would cover one more in each direction).
void drawPlainFrame(QPainter* painter, int x, int y, int w, int h, const QColor& color, int lineWidth) {
    if (w <= 0 || h <= 0 || lineWidth <= 0) return;
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    // Each pass draws one ring a pixel further in, so a thicker line grows inwards and stays
    // within w x h: for 10 x 10 and lineWidth 2 the second ring is 8 x 8 at x + 1, y + 1.
    for (int i = 0; i < lineWidth; ++i) {
        const int fx = x + i, fy = y + i, fw = w - 2 * i, fh = h - 2 * i;
        // Opposite sides have met, so the frame is already solid: 3 x 3 with lineWidth 5 stops at
        // the third ring, whose size would be -1.
        if (fw <= 0 || fh <= 0) break;
        painter->fillRect(fx, fy, fw, 1, color);
        painter->fillRect(fx, fy + fh - 1, fw, 1, color);
        painter->fillRect(fx, fy, 1, fh, color);
        painter->fillRect(fx + fw - 1, fy, 1, fh, color);
    }
    painter->restore();
}

QColor widgetBackground(guiWidget* widget) {
    return widget != nullptr ? widget->palette().color(QPalette::Window) : QColor(192, 192, 192);
}

QRect toQRect(const guiRect& r) { return QRect(r.x, r.y, r.cx, r.cy); }

}  // namespace

// The result stays in the coordinates of rect, that is, the parent's. A 100 x 50 element with
// border 2 and space 3 gets an inset of 5 and a 90 x 40 client area; a vertical bar 16 wide leaves
// 74 x 40. Nothing is clamped, so an element smaller than its insets yields a negative size.
void guiHtml::getClientRect(guiRect* out) {
    const int inset = static_cast<int>(border) + space;
    out->x = rect.x + inset;
    out->y = rect.y + inset;
    out->cx = rect.cx - 2 * inset;
    out->cy = rect.cy - 2 * inset;
    if (vertScrollBar != nullptr) out->cx -= vertScrollBar->sizeHint().width();
    if (horzScrollBar != nullptr) out->cy -= horzScrollBar->sizeHint().height();
}

// An element's rect is relative to its parent's unscrolled content, so each ancestor adds its own
// offset less its scroll position. An x of 10 inside a parent at 20 that is scrolled by 5 gives
// 25.
void guiHtml::getRectInWidget(guiRect* out) {
    *out = rect;
    for (guiHtml* ancestor = parent; ancestor != nullptr; ancestor = ancestor->parent) {
        out->x += ancestor->rect.x - ancestor->scrollX;
        out->y += ancestor->rect.y - ancestor->scrollY;
    }
}

void guiHtml::getClipRect(guiRect* out) {
    QRect visible = toQRect(rect);
    for (guiHtml* ancestor = parent; ancestor != nullptr; ancestor = ancestor->parent) {
        // Moved first, clipped second: ancestor->rect is in the coordinates of the ancestor's own
        // parent, and the two rectangles can be intersected only once both are.
        visible.translate(ancestor->rect.x - ancestor->scrollX, ancestor->rect.y - ancestor->scrollY);
        const int inset = static_cast<int>(ancestor->border) + ancestor->space;
        const QRect client(ancestor->rect.x + inset, ancestor->rect.y + inset, ancestor->rect.cx - 2 * inset,
                           ancestor->rect.cy - 2 * inset);
        visible = visible.intersected(client);
        // Nothing further out can make it visible again. The walk stops short of the window here,
        // so only the empty size means anything then, not x and y.
        if (visible.isEmpty()) break;
    }
    out->x = visible.x();
    out->y = visible.y();
    out->cx = visible.width();
    out->cy = visible.height();
}

void guiHtml::update() {
    guiWidget* widget = getTopLevelWidget();
    if (widget == nullptr) return;
    guiRect area;
    getRectInWidget(&area);
    widget->update(area.x, area.y, area.cx, area.cy);
}

// Draws one of two styles: an etched group box when there is a caption, else a plain frame in one
// or two colours. It works on a copy, so the caller's rectangle is not narrowed by the caption.
void guiHtml::paintBorder(QPainter* painter, guiRect* outer, int highlight) {
    guiRect r = *outer;
    if (!!caption) {
        const int top = r.y;
        // Half the caption's height is taken off the top so that the frame line runs through the
        // middle of the text. With a captionHeight of 16 the line lies 8 lower and the bottom edge
        // stays where it was.
        r.y += captionHeight / 2;
        r.cy -= captionHeight / 2;
        const int left = r.x + 10;
        // The opening in the top line holds the caption and 3 pixels on either side, but leaves at
        // least 10 pixels of line at both ends. With r.cx 100 and captionWidth 60 it is 66; with
        // r.cx 50 it is cut to 30.
        const int gap = r.cx <= 20 ? 0 : std::min(r.cx - 20, captionWidth + 6);
        if (border > 1 && r.cx > 3 && r.cy > 3) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, false);
            painter->setBrush(Qt::NoBrush);
            // An open line: from the left end of the gap round the box by the left, bottom and
            // right sides to the right end of the gap. The light one lies a pixel right and down
            // of the dark one, which is drawn over it, and the pair looks like a groove.
            const QPoint light[] = {{left, r.y + 1},
                                    {r.x + 1, r.y + 1},
                                    {r.x + 1, r.y + r.cy - 1},
                                    {r.x + r.cx - 1, r.y + r.cy - 1},
                                    {r.x + r.cx - 1, r.y + 1},
                                    {left + gap, r.y + 1}};
            painter->setPen(QPen(guitoq(guiColor::White), 0));
            painter->drawPolyline(light, 6);
            const QPoint dark[] = {{left, r.y},
                                   {r.x, r.y},
                                   {r.x, r.y + r.cy - 2},
                                   {r.x + r.cx - 2, r.y + r.cy - 2},
                                   {r.x + r.cx - 2, r.y},
                                   {left + gap, r.y}};
            painter->setPen(QPen(guitoq(guiColor::DarkGray), 0));
            painter->drawPolyline(dark, 6);
            painter->setPen(QPen(guitoq(guiColor::Black), 0));
            painter->setFont(getDefaultFont(nullptr));
            painter->drawText(QRect(left + 3, top, gap - 6, static_cast<int>(border) + captionHeight), 0,
                              sstoq(caption));
            painter->restore();
        }
        return;
    }
    guiColor outerColor = borderColor;
    guiColor innerColor = borderColorDark;
    if (highlight != 0) {
        outerColor = activeLinkColor;
        // Two thirds of each channel, so 240 becomes 160; the inner frame stays darker than the
        // outer one.
        innerColor = guiColor{activeLinkColor.red * 2 / 3, activeLinkColor.green * 2 / 3, activeLinkColor.blue * 2 / 3};
    }
    // The outer colour takes one pixel and the inner one the rest: a border of 3 is one outer
    // pixel and two inner ones.
    if (border > 1 && r.cx > 1 && r.cy > 1)
        drawPlainFrame(painter, r.x + 1, r.y + 1, r.cx - 2, r.cy - 2, guitoq(innerColor), static_cast<int>(border) - 1);
    if (border > 0 && r.cx > 0 && r.cy > 0) drawPlainFrame(painter, r.x, r.y, r.cx, r.cy, guitoq(outerColor), 1);
}

// Draws border and background and leaves in box the rectangles and the area that the caller needs
// for the content. False means that there is no content to go on with; the border may have been
// painted all the same.
bool guiHtml::paintBoxTo(QPainter* painter, int dx, int dy, guiWidget* widget, const QRegion* region,
                         guiPaintBox* box) {
    if (region != nullptr) painter->setClipRegion(*region);
    if (getTopLevelWidget() == nullptr) return false;
    box->outer = rect;
    box->outer.x += dx;
    box->outer.y += dy;
    guiRect& outer = box->outer;
    paintBorder(painter, &outer, 0);
    const int b = static_cast<int>(border);
    const QRect inner(outer.x + b, outer.y + b, outer.cx - 2 * b, outer.cy - 2 * b);
    box->content = inner.adjusted(space, space, -space, -space);
    QRect drawing = box->content;
    if (region != nullptr) {
        // Only the bounding rectangle of the region is used, so the area handed on is always one
        // rectangle and may be larger than the region's own shape.
        drawing = box->content.intersected(region->boundingRect());
        if (drawing.isEmpty()) return false;
    }
    if (inner.width() <= 0 || inner.height() <= 0) return false;
    box->area = QRegion(drawing);
    const QRegion& area = box->area;
    bool fill = false;
    bool tiled = false;
    if (!!backgroundImage) {
        if (backgroundLoaded) {
            // The tiles are counted from the inside of the border, not from the content's corner,
            // so a change of space moves the clip but not the pattern.
            drawClippedTile(painter, backgroundPixmap, inner.x(), inner.y(), &area);
            tiled = true;
        } else {
            // Until the picture is loaded a plain colour stands in for it, the window's own if the
            // element has none.
            fill = true;
        }
    }
    if (fill || (hasBackgroundColor && !tiled)) {
        const QColor color = hasBackgroundColor ? guitoq(backgroundColor) : widgetBackground(widget);
        fillClippedRect(painter, QBrush(color), &area);
    }
    return true;
}

void guiHtml::paintTo(QPainter* painter, int dx, int dy, guiWidget* widget, const QRegion* region) {
    guiPaintBox box;
    if (!paintBoxTo(painter, dx, dy, widget, region, &box)) return;
    // Children are placed from this element's corner less its scroll position and clipped to its
    // content area.
    paintChildrenTo(painter, box.outer.x - scrollX, box.outer.y - scrollY, widget, &box.area);
    // paintChildrenTo returns in the same way whether it finished or found this element gone, so
    // this has to be asked again before any member is read.
    if (!guiLiveElements::isLive(this)) return;
    paintCornerTo(painter, dx, dy, widget, &box.area);
}

void guiHtml::paintChildrenTo(QPainter* painter, int dx, int dy, guiWidget* widget, const QRegion* region) {
    for (unsigned i = 0; i < getChildCount(); ++i) {
        guiHtml* child = getChildElement(i);
        if (child == nullptr) continue;
        child->paintTo(painter, dx, dy, widget, region);
        // A component's paint handler runs script, which may close the window:
        // the whole tree is gone then, and nothing of it may be touched.
        if (!guiLiveElements::isLive(this)) return;
    }
}

// The square where both scroll bars meet belongs to neither, so it is filled here. Its place comes
// from getRectInWidget, not from the offsets passed in.
void guiHtml::paintCornerTo(QPainter* painter, int, int, guiWidget* widget, const QRegion* region) {
    if (horzScrollBar == nullptr || vertScrollBar == nullptr) return;
    // The children have set clips of their own on the same painter, so this element's clip is put
    // back.
    if (region != nullptr) painter->setClipRegion(*region);
    const int w = vertScrollBar->sizeHint().width();
    const int h = horzScrollBar->sizeHint().height();
    guiRect r;
    getRectInWidget(&r);
    const int inset = static_cast<int>(border) + space;
    const QColor color = hasBackgroundColor ? guitoq(backgroundColor) : widgetBackground(widget);
    painter->fillRect(r.x + r.cx - w - inset, r.y + r.cy - h - inset, w, h, color);
}
