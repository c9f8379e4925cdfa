#pragma once
// guiHtmlText: running text (type 4). Its text carries inline text codes between
// "[[" and "]]" (bold, italic, underline, colours, links, fonts, indent, line
// breaks); the element wraps it at word boundaries, paints it, reports its widths
// and heights to the layout and turns links into clickable areas.
//
// Three operations draw it, all over the one walk of gui_text_walk.h: measuring
// (the widest line with no width limit, and its height), laying out (the height
// at a width, the link areas and the line starts, kept by guiTextLayoutCache)
// and painting (the lines inside a paint's area, from the kept line start above it).
#include <QColor>
#include <QString>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_run_widths.h"
#include "admin/gui/element/gui_text_layout_cache.h"
#include "admin/gui/element/gui_text_walk.h"

class QFontMetrics;

class guiHtmlText : public guiHtml {
public:
    using LinkArea = guiTextLinkArea;
    using textParams = guiTextParams;

    // The element's text, its hovered link and what it keeps of its drawing.
    struct mx_t {
        sstring text;
        // New at every change of the text: what the caches below compare.
        std::uint64_t textStamp = guiNewTextStamp();
        int hoverLink = -1;
        // The last measure, by text.
        sstring measuredText;
        std::uint64_t measuredStamp = 0;
        int measuredWidth = 0;
        int measuredHeight = 0;
        guiTextLayoutCache layout;
        // The runs of the text in its font, shaped once: the font at a
        // position of the text follows from the codes before it, so a run
        // measures the same at any width.
        guiTextShaping shaping;
    };

    struct TextSize {
        int width = 0;  // the widest line + 8
        int height = 0;
    };

    guiHtmlText() = default;
    guiHtmlText(const guiHtmlText& other);
    ~guiHtmlText() override = default;
    guiHtmlText& operator=(const guiHtml& other) override;
    guiHtmlText& operator=(const guiHtmlText& other) { return operator=(static_cast<const guiHtml&>(other)); }
    guiHtml* Clone(guiHtml* parent) override;
    int getType() override { return guiTypeText; }

    const sstring& getText() const { return mx.text; }
    // For changing the text: its stamp is new from here on.
    sstring& text() {
        mx.textStamp = guiNewTextStamp();
        markSizeChanged();
        return mx.text;
    }
    const mx_t& state() const { return mx; }

    // The element's text in its rectangle: measured with no width limit, laid
    // out at the rectangle's width, or painted (only the lines inside the
    // painter's clip, when it has one).
    TextSize measureText(const guiRect& rect);
    int layOutText(const guiRect& rect);
    void paintText(QPainter* painter, const guiRect& rect);
    // Paints coded text that no element keeps (a component's canvas).
    static void drawText(QPainter* painter, const guiRect& rect, const sstring& text, const textParams& params);
    static int fitTextInBox(const QString& text, const QFontMetrics& metrics, int width);

    long getPreferredWidth() override;
    long getHeightEstimate(unsigned long width) override;
    void paintTo(QPainter* painter, int x, int y, guiWidget* widget, const QRegion* region) override;
    bool canHitTest() override { return true; }
    void onMouseMove(int x, int y) override;
    void onMouseDown(int x, int y) override;
    void onMouseOff() override;

    static QColor toQColor(const guiColor& color);

private:
    textParams drawingParams();
    guiTextCaches* pageCaches();
    guiTextKey textKey() const { return guiTextKey{mx.text, mx.textStamp}; }

    mx_t mx;
};
