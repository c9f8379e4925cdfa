#pragma once
// guiHtmlText: running text (type 4). Its text carries inline text codes between
// "[[" and "]]" (bold, italic, underline, colours, links, fonts, indent, line
// breaks); the element wraps it at word boundaries, paints it, reports its widths
// and heights to the layout and turns links into clickable areas.
#include <QColor>
#include <QFont>
#include <QString>

#include <vector>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_run_widths.h"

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

    // The drawing state where a line starts: what the codes before it set.
    struct DrawState {
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool inLink = false;
        bool explicitColor = false;
        bool hoveredLink = false;
        guiColor color;
        QFont font;
        int size = 10;
        int indent = 0;
        int linkPosition = -1;
        unsigned position = 0;
        // The run of characters (up to the next code) the position is in.
        unsigned runStart = 0;
        unsigned runEnd = 0;
        // The flags last applied to font; unknown after a font change.
        bool appliedKnown = false;
        bool appliedBold = false;
        bool appliedItalic = false;
        bool appliedUnderline = false;
    };
    // Every few lines of a lay-out, where the line starts (top from the
    // rectangle's top): a paint starts at the one above the area it paints.
    struct LineCheckpoint {
        DrawState state;
        int top = 0;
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
        std::vector<LineCheckpoint> checkpoints;
        // Earlier lay-outs of layoutText in layoutFont at other widths, the
        // latest last: the passes of a page lay-out, and a window resized to and
        // fro, ask again for the widths they asked before.
        struct EarlierLayout {
            int width = 0;
            int height = 0;
            std::vector<LinkArea> linkAreas;
            std::vector<LineCheckpoint> checkpoints;
        };
        std::vector<EarlierLayout> earlierLayouts;
        QFont layoutFont;
        int layoutAlignment = 0;
        // The runs of widthsText in widthsFont, shaped once: the font at a
        // position of the text follows from the codes before it, so a run
        // measures the same at any width.
        sstring widthsText;
        QFont widthsFont;
        guiRunWidths widths;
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
    // recorded in cache) with neither. A painter with a clip paints only the
    // lines inside it, and the height returned is then that of the lines
    // down to the clip's bottom.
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
