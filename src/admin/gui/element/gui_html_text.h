#pragma once
// guiHtmlText: running text (type 4). Its text carries inline text codes between
// "[[" and "]]" (bold, italic, underline, colours, links, fonts, indent, line
// breaks); the element wraps it at word boundaries, paints it, reports its widths
// and heights to the layout and turns links into clickable areas.
#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "admin/gui/element/gui_html.h"

class QFontMetrics;

class guiHtmlText : public guiHtml {
public:
    struct LinkArea {
        int x = 0;
        int width = 0;
        int y = 0;
        int height = 0;
        int linkPosition = 0;  // index of the "[[" that starts the link code
    };

    // The element's measure and lay-out caches and its link areas.
    struct mx_t {
        sstring text;
        std::vector<LinkArea> linkAreas;
        int hoverLink = -1;
        sstring measuredText;
        int measuredWidth = 0;
        int measuredHeight = 0;
        sstring layoutText;
        int layoutWidth = 0;
        int layoutHeight = 0;
        // Earlier lay-outs of layoutText in layoutFont at other widths, the
        // latest last: the passes of a page lay-out, and a window resized to and
        // fro, ask again for the widths they asked before.
        struct EarlierLayout {
            int width = 0;
            int height = 0;
            std::vector<LinkArea> linkAreas;
        };
        std::vector<EarlierLayout> earlierLayouts;
        QFont layoutFont;
        int layoutAlignment = 0;
        // The advances of pieces of advancesText in advancesFont, by the
        // piece's start and length: the font at a position of the text follows
        // from the codes before it, so a piece measures the same at any width.
        sstring advancesText;
        QFont advancesFont;
        std::unordered_map<std::uint64_t, int> advances;
    };

    struct textParams {
        int horizontal = guiAlignLeft;
        int vertical = guiAlignVCenter;
        guiColor textColor = guiColor::Black;
        guiColor linkColor = guiColor::BrightBlue;
        guiColor activeLinkColor = guiColor::BrightRed;
        QFont font;
        int fontSize = 10;
    };

    guiHtmlText() = default;
    guiHtmlText(const guiHtmlText& other);
    ~guiHtmlText() override = default;
    guiHtmlText& operator=(const guiHtml& other) override;
    guiHtmlText& operator=(const guiHtmlText& other) { return operator=(static_cast<const guiHtml&>(other)); }
    guiHtml* Clone(guiHtml* parent) override;
    int getType() override { return guiTypeText; }

    const sstring& getText() const { return mx.text; }
    sstring& text() { return mx.text; }
    const mx_t& state() const { return mx; }

    // The height of the text drawn into the rectangle: painted with a painter,
    // measured (widest line + 8 into *width) without one, or laid out (link areas
    // recorded in cache) with neither.
    static int drawText(QPainter* painter, guiRect* rect, sstring& text, textParams* params, int* width, mx_t* cache);
    static int fitTextInBox(const QString& text, const QFontMetrics& metrics, int width);
    int paintText(QPainter* painter, guiRect* rect, sstring& text, int* width);

    long getPreferredWidth() override;
    long getHeightEstimate(unsigned long width) override;
    void paintTo(QPainter* painter, int x, int y, guiWidget* widget, const QRegion* region) override;
    bool canHitTest() override { return true; }
    void onMouseMove(int x, int y) override;
    void onMouseDown(int x, int y) override;
    void onMouseOff() override;

    static QColor toQColor(const guiColor& color);

private:
    mx_t mx;
};
