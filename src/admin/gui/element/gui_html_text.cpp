/*
 * Measures, lays out and paints text with inline codes by running one walk over it with different
 * visitors: one notes line starts, link areas and the widest line, the other draws. Measuring and
 * laying out first look for a result kept under the text's stamp and walk only when none fits.
 * Painting then starts from a line start that the lay-out kept, and mouse moves are tested against
 * its link areas. A press opens the link that the last move found. Each change of the text must
 * therefore bring a new stamp, or old results would be used for new text.
 */
#include "admin/gui/element/gui_html_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/qt_bridge.h"

namespace {

// The line starts and the link areas, relative to the rectangle, and the widest line.
class LayOutLines final : public guiTextWalk::Visitor {
public:
    explicit LayOutLines(const guiRect& rect) : rect_(rect) {}
    void lineStarts(int index, const guiTextState& state, int top) override {
        // Only one line in kLinesPerStart is kept, which bounds the memory for long texts; a paint
        // walks the few lines in between again. The top is relative, so the entry still holds
        // after the element has moved.
        if (index % guiTextLayoutCache::kLinesPerStart == 0) layout.lineStarts.push_back({state, top - rect_.y});
    }
    // Only a line with a link has anything to note.
    bool places(const guiTextWalk::Line& line) override {
        // The width is noted before the answer is given, so lines without a link count towards the
        // widest one too.
        widest = std::max(widest, line.width);
        return line.hasLink;
    }
    void placeRun(const guiTextWalk::Run& run) override {
        if (!run.state.inLink) return;
        guiTextLinkArea area;
        area.x = run.x - rect_.x;
        area.width = run.width;
        // From the baseline up to the top of the letters: a baseline at 30 with an ascent of 12 in
        // a rectangle at 10 gives 8. A link made of several runs leaves several areas with the
        // same linkPosition.
        area.y = run.baseline - run.metrics.ascent - rect_.y;
        area.height = run.metrics.lineSpacing;
        area.linkPosition = run.state.linkPosition;
        layout.linkAreas.push_back(area);
    }
    guiTextLayoutCache::Layout layout;
    int widest = 0;

private:
    guiRect rect_;
};

// The widths a lay-out holds at unchanged (see guiTextLayoutCache): from the
// one that holds its widest line and margins, unless a line wrapped or the
// alignment offsets the lines by the width.
int holdsFrom(const guiTextWalk& walk, const guiTextParams& params, const LayOutLines& lines) {
    // INT_MAX stands for no other width at all: a wrapped line would break elsewhere, and a
    // right-aligned or centred one would shift.
    if (walk.wrapped() || params.horizontal == guiAlignRight || params.horizontal == guiAlignCenter)
        return INT_MAX;
    return lines.widest + 8;
}

// Draws the lines inside the painter's clip, or all without one.
class PaintLines final : public guiTextWalk::Visitor {
public:
    PaintLines(QPainter* painter, const guiTextParams& params)
        : painter_(painter),
          params_(params),
          clipped_(painter->hasClipping()),
          clip_(clipped_ ? painter->clipBoundingRect().toAlignedRect() : QRect()) {}
    bool clipped() const { return clipped_; }
    const QRect& clip() const { return clip_; }

    bool places(const guiTextWalk::Line& line) override {
        // A line is drawn when it touches the clip at all. For a clip of rows 100 to 119, a line
        // at 90 with an advance of 10 ends above it and is skipped, while one at 119 is drawn.
        return !clipped_ || (line.top <= clip_.bottom() && line.top + line.advance > clip_.top());
    }
    void placeRun(const guiTextWalk::Run& run) override {
        painter_->setFont(run.state.font);
        painter_->setPen(guitoq(run.state.hoveredLink ? params_.activeLinkColor : run.state.color));
        painter_->drawText(QPoint(run.x, run.baseline), QString(run.characters, static_cast<qsizetype>(run.count)));
    }
    // Tops only grow on the way down, so the first line below the clip ends the walk.
    bool continuesAt(int top) override { return !clipped_ || top <= clip_.bottom(); }

private:
    QPainter* painter_;
    const guiTextParams& params_;
    bool clipped_;
    QRect clip_;
};

// The one paint of coded text: from the kept line start above the clip when
// there is one, else from the text's start.
void paintLines(QPainter* painter, const guiRect& rect, guiTextWalk& walk, const guiTextParams& params,
                const std::vector<guiTextLineStart>* lineStarts) {
    PaintLines paint(painter, params);
    guiTextState state = walk.startState();
    int top = rect.y;
    if (paint.clipped() && lineStarts != nullptr && !lineStarts->empty()) {
        // Finds the first kept start below the clip's top; the one before it is the last at or
        // above. With starts at 0, 160 and 320 and the clip 200 down, that is 160.
        auto above = std::upper_bound(lineStarts->begin(), lineStarts->end(), paint.clip().top() - rect.y,
                                      [](int clipTop, const guiTextLineStart& line) { return clipTop < line.top; });
        if (above != lineStarts->begin()) --above;
        // State and top must come from the same entry: the state carries the font, colour and link
        // in force there, which the skipped codes would have set.
        state = walk.resumed(above->state);
        top = rect.y + above->top;
    }
    (void)walk.walk(state, top, paint);
}

}  // namespace

// ---- life cycle ----

guiHtmlText::guiHtmlText(const guiHtmlText& other) : guiHtml(other), mx(other.mx) {}

// Takes over the text alone, and only from another text element; any other source leaves this one
// as it is. The new stamp makes the kept measure and lay-out count as outdated.
guiHtmlText& guiHtmlText::operator=(const guiHtml& other) {
    if (auto* text = dynamic_cast<const guiHtmlText*>(&other); text != nullptr && text != this) {
        mx.text = text->mx.text;
        mx.textStamp = guiNewTextStamp();
        markSizeChanged();
    }
    return *this;
}

guiHtml* guiHtmlText::Clone(guiHtml* newParent) {
    // The copy takes over mx whole, stamps included, so a finished measure also holds for the copy
    // until its text changes.
    auto* copy = new guiHtmlText(*this);
    copy->setParent(newParent);
    return copy;
}

QColor guiHtmlText::toQColor(const guiColor& color) { return guitoq(color); }

// ---- drawing ----

int guiHtmlText::fitTextInBox(const QString& text, const QFontMetrics& metrics, int width) {
    const auto length = static_cast<int>(text.size());
    if (metrics.horizontalAdvance(text) <= width) return length;
    // The largest count whose prefix fits: fits(low) holds, fits(high) does not.
    int low = 0;
    int high = length;
    // Halves the range until low and high are neighbours. Ten characters of 7 pixels in a width of
    // 40 try 5, 7 and 6 and give 5. The result is 0 when not even the first character fits.
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        if (metrics.horizontalAdvance(text, middle) <= width)
            low = middle;
        else
            high = middle;
    }
    return low;
}

guiTextCaches* guiHtmlText::pageCaches() {
    guiHtmlBase* root = getBaseHtml();
    return root != nullptr ? &root->textCaches() : nullptr;
}

guiHtmlText::textParams guiHtmlText::drawingParams() {
    // The font made in place: a default QFont first would ask the application
    // for its font under its lock, at every pass of every text.
    int fontSize = 10;
    // The order matters: braced initialisers run as written, so getDefaultFont has filled in
    // fontSize before the last member reads it.
    return textParams{.horizontal = alignment.horizontal,
                      .vertical = alignment.vertical,
                      .textColor = textColor,
                      .linkColor = linkColor,
                      .activeLinkColor = activeLinkColor,
                      .font = getDefaultFont(&fontSize),
                      .fontSize = fontSize};
}

// The kept measure is compared by text stamp and not by rect, so the rectangle passed in must be
// too wide for any wrapping, as getPreferredWidth makes it.
guiHtmlText::TextSize guiHtmlText::measureText(const guiRect& rect) {
    // Blank text skips the walk and still takes up 8 pixels of height, the same as in layOutText.
    if (guiTextWalk::isBlank(mx.text)) return TextSize{0, 8};
    const textParams params = drawingParams();
    guiTextCaches* caches = pageCaches();
    guiRunWidths& widths = mx.shaping.widthsFor(textKey(), params.font, caches);
    if (mx.measuredStamp == mx.textStamp) return TextSize{mx.measuredWidth, mx.measuredHeight};
    guiTextWalk walk(mx.text, params, rect, widths, mx.hoverLink, guiTextFontHeights::Normalized, caches);
    LayOutLines lines(rect);
    const int height = walk.walk(walk.startState(), rect.y, lines);
    const int width = lines.widest + 8;
    mx.measuredText = mx.text;
    mx.measuredStamp = mx.textStamp;
    mx.measuredWidth = width;
    mx.measuredHeight = height;
    // Nothing wraps without a width limit, so this is the lay-out at every
    // width that holds the widest line: the widths asked next need no walk.
    if (const int from = holdsFrom(walk, params, lines); from != INT_MAX) {
        // Filed under the narrowest width it holds at, not the huge one it was measured with. A
        // widest line of 92 gives 100, so a later layOutText at 250 can use it.
        lines.layout.width = from;
        lines.layout.height = height;
        lines.layout.holdsFrom = from;
        mx.layout.offer(textKey(), params, std::move(lines.layout));
    }
    return TextSize{width, height};
}

int guiHtmlText::layOutText(const guiRect& rect) {
    if (guiTextWalk::isBlank(mx.text)) return 8;
    const textParams params = drawingParams();
    guiTextCaches* caches = pageCaches();
    guiRunWidths& widths = mx.shaping.widthsFor(textKey(), params.font, caches);
    // On a hit the kept line starts and link areas serve this width too, and only the height is
    // needed.
    if (mx.layout.takeKept(textKey(), params, rect.cx)) return mx.layout.height();
    guiTextWalk walk(mx.text, params, rect, widths, mx.hoverLink, guiTextFontHeights::Normalized, caches);
    LayOutLines lines(rect);
    lines.layout.width = rect.cx;
    lines.layout.height = walk.walk(walk.startState(), rect.y, lines);
    lines.layout.holdsFrom = holdsFrom(walk, params, lines);
    // Read before the lay-out is moved into the cache.
    const int height = lines.layout.height;
    mx.layout.store(textKey(), params, std::move(lines.layout));
    return height;
}

void guiHtmlText::paintText(QPainter* painter, const guiRect& rect) {
    if (guiTextWalk::isBlank(mx.text)) return;
    const textParams params = drawingParams();
    guiTextCaches* caches = pageCaches();
    guiRunWidths& widths = mx.shaping.widthsFor(textKey(), params.font, caches);
    guiTextWalk walk(mx.text, params, rect, widths, mx.hoverLink, guiTextFontHeights::Normalized, caches);
    // The width must be the one laid out for the kept line starts to apply; without them
    // paintLines walks from the beginning of the text.
    paintLines(painter, rect, walk, params, mx.layout.lineStarts(textKey(), params, rect.cx));
}

void guiHtmlText::drawText(QPainter* painter, const guiRect& rect, const sstring& text, const textParams& params) {
    if (guiTextWalk::isBlank(text)) return;
    // Shaped for this drawing only.
    guiRunWidths widths;
    // There is no element behind this text: no link is hovered (-1), no page caches are passed and
    // no line starts exist. Font heights are taken as asked, unlike an element's.
    guiTextWalk walk(text, params, rect, widths, -1, guiTextFontHeights::AsAsked);
    paintLines(painter, rect, walk, params, nullptr);
}

long guiHtmlText::getPreferredWidth() {
    if (getTopLevelWidget() == nullptr) return 2 * static_cast<long>(border);
    guiRect unbounded = rect;
    // Half of INT_MAX is wider than any line and still leaves room to add an x position without
    // overflow.
    unbounded.cx = INT_MAX / 2;
    return measureText(unbounded).width + 2 * static_cast<long>(border);
}

long guiHtmlText::getHeightEstimate(unsigned long width) {
    if (getTopLevelWidget() == nullptr) return 0;
    guiRect narrowed = rect;
    // The same width as paintTo's inner rectangle, so the lay-out made here is the one that
    // painting and the link areas use later.
    narrowed.cx = static_cast<int>(width) - 2 * static_cast<int>(border);
    return layOutText(narrowed);
}

void guiHtmlText::paintTo(QPainter* painter, int x, int y, guiWidget* widget, const QRegion* region) {
    if (region != nullptr) painter->setClipRegion(*region);
    if (getTopLevelWidget() == nullptr) return;
    guiRect outer = rect;
    outer.x += x;
    outer.y += y;
    // Text outside the area being painted would be clipped away whole.
    if (region != nullptr && !region->boundingRect().intersects(QRect(outer.x, outer.y, outer.cx, outer.cy))) return;
    paintBorder(painter, &outer, 0);
    const int b = static_cast<int>(border);
    // guiRect is filled in the order x, cx, y, cy here, not in QRect's order of position first.
    const guiRect inner{outer.x + b, outer.cx - 2 * b, outer.y + b, outer.cy - 2 * b};
    paintText(painter, inner);
    paintChildrenTo(painter, outer.x - scrollX, outer.y - scrollY, widget, region);
}
// ---- links ----

void guiHtmlText::onMouseMove(int x, int y) {
    int hovered = -1;
    // The areas are relative to the text's rectangle, so x and y must be too. The far edges are
    // excluded: an area at 10 with a width of 20 covers 10 to 29.
    for (const LinkArea& area : mx.layout.linkAreas()) {
        if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height) {
            hovered = area.linkPosition;
            break;
        }
    }
    if (hovered == mx.hoverLink) return;
    const int previous = mx.hoverLink;
    mx.hoverLink = hovered;
    if (guiWidget* widget = getTopLevelWidget(); widget != nullptr) {
        // The cursor changes only on entering or leaving links; going straight from one link to
        // another keeps the hand.
        if (previous == -1) widget->setCursor(Qt::PointingHandCursor);
        if (hovered == -1) widget->setCursor(Qt::ArrowCursor);
    }
    update();
}

void guiHtmlText::onMouseDown(int, int) {
    if (mx.hoverLink < 0) return;
    const auto at = static_cast<unsigned>(mx.hoverLink);
    // The position was found by an earlier mouse move and the text may have changed since, so it
    // must still lie in the text and stand at the start of a code.
    if (!(at + 1 < mx.text.getLength() && mx.text[at] == '[' && mx.text[at + 1] == '[')) return;
    // Skips the two brackets and the two characters after them. For a code at 10 the target starts
    // at 14, and with "]]" at 20 it is 6 long; without a closing pair it runs to the end of the
    // text.
    const unsigned start = at + 4;
    const unsigned end = mx.text.find(sstring("]]"), start);
    const sstring link = mx.text.subString(start, end == sstring::npos ? sstring::npos : end - start);
    (void)onHyperlink(link, nullptr);
}

void guiHtmlText::onMouseOff() {
    if (mx.hoverLink != -1) {
        if (guiWidget* widget = getTopLevelWidget(); widget != nullptr) widget->setCursor(Qt::ArrowCursor);
        // This only asks for a later paint, which then finds hoverLink already reset and draws the
        // link in its normal colour.
        update();
    }
    mx.hoverLink = -1;
    guiHtml::onMouseOff();
}
