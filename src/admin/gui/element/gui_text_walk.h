#pragma once
// guiTextWalk: the one walk over coded text ("[[" ... "]]" codes between the
// characters) that measuring, laying out and painting share. It reads the
// codes, fits each run of characters into the rest of its line from the runs'
// shaped widths, and goes line by line; each line is walked twice from the
// same state, once to measure it and, when the visitor wants it placed, once
// more to place its runs. What a line is used for is the visitor's business.
#include <QFont>
#include <QFontMetrics>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "admin/gui/element/gui_run_widths.h"
#include "admin/gui/element/gui_text_caches.h"
#include "admin/gui/element/gui_types.h"
#include "runtime/text/sstring.h"

class QChar;

// The drawing parameters of a text: what the codes start from.
struct guiTextParams {
    int horizontal = guiAlignLeft;
    int vertical = guiAlignVCenter;
    guiColor textColor = guiColor::Black;
    guiColor linkColor = guiColor::BrightBlue;
    guiColor activeLinkColor = guiColor::BrightRed;
    QFont font;
    int fontSize = 10;
};

// The drawing state where a line starts: what the codes before it set.
struct guiTextState {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool inLink = false;
    bool explicitColor = false;
    bool hoveredLink = false;
    guiColor color;
    QFont font;
    // The metrics of font, read when a run first needs them after the font
    // changed: making them, and each of their answers, looks the font up in
    // the toolkit's caches, which cost more than the rest of a run's fitting
    // (a page's texts share them through its caches).
    using Metrics = guiLineMetrics;
    std::optional<Metrics> metrics;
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

// A page element's fonts are made to the height its size asks for; a
// component's canvas draws them as Qt makes them.
enum class guiTextFontHeights { Normalized, AsAsked };

class guiTextWalk {
public:
    // One line as its measuring pass found it.
    struct Line {
        int top = 0;         // in the coordinates of the walk's rectangle
        int width = 0;       // from the line's left side, indent included
        int height = 0;      // the largest line spacing
        int descent = 0;     // the largest descent
        int advance = 0;     // to the next line's top: the height, at least 8
        bool hasLink = false;
    };
    // Characters the placing pass puts on a line.
    struct Run {
        const guiTextState& state;  // at the run's first character
        const QChar* characters;
        unsigned count;
        int x;         // alignment offset included
        int width;
        int baseline;  // the line's, shared by its runs
        const guiTextState::Metrics& metrics;
    };
    class Visitor {
    public:
        // Before a line is measured; index counts from the walk's first line.
        virtual void lineStarts(int /*index*/, const guiTextState& /*state*/, int /*top*/) {}
        // After its measuring pass: true has the line placed run by run.
        virtual bool places(const Line& line) = 0;
        virtual void placeRun(const Run& /*run*/) {}
        // After a line, with the next line's top: false ends the walk there.
        virtual bool continuesAt(int /*top*/) { return true; }

    protected:
        ~Visitor() = default;
    };

    // rect is the text's rectangle; the lines keep 4-pixel margins inside it.
    // hoverLink is the link position drawn as active (-1: none).
    // caches: the page's, or null for a text drawn on its own.
    guiTextWalk(const sstring& text, const guiTextParams& params, const guiRect& rect, guiRunWidths& widths,
                int hoverLink, guiTextFontHeights fontHeights, guiTextCaches* caches = nullptr);

    // The state at the text's start.
    guiTextState startState() const;
    // A line start kept by an earlier lay-out, with the colours it owes to
    // the parameters rather than to its codes as they are now.
    guiTextState resumed(const guiTextState& kept) const;
    // Walks the lines from the state at top (rectangle coordinates) until the
    // text or a line that cannot hold a character ends, or the visitor stops
    // it; the height from the rectangle's top down to there, at least 8.
    int walk(guiTextState state, int top, Visitor& visitor);

    // Whether a line of the walks so far ended for want of room (or the text
    // where not one character fitted): otherwise every run was placed whole.
    bool wrapped() const { return wrapped_; }

    // An empty text or a lone blank: drawn as nothing, 8 high.
    static bool isBlank(const sstring& text);

private:
    enum class Pass { Measuring, Placing };

    // One pass over the line that starts with state, into line; the placing
    // pass takes the measured line. False when not one character fits at the
    // line's start, which ends the text.
    bool pass(guiTextState& state, Pass kind, int offset, const Line& measured, Line& line, Visitor& visitor);
    void fit(const guiTextState& state, std::int64_t room, bool startsLine, unsigned& count, int& width);
    guiLineMetrics lineMetrics(const QFont& font) const;
    unsigned nextCode(unsigned from) const;
    bool startsCode(unsigned at) const;
    void applyFlags(guiTextState& state) const;
    void setFont(guiTextState& state, const QString& family, int size) const;
    // Reads the code at the state's position and applies it; true for "br".
    bool applyCode(guiTextState& state) const;

    guiRect work_;  // the rectangle less its margins
    int top_;       // the rectangle's
    const unsigned short* units_;
    unsigned length_;
    const sstring& text_;
    const guiTextParams& params_;
    guiRunWidths& widths_;
    int hoverLink_;
    guiTextFontHeights fontHeights_;
    guiTextCaches* caches_;
    // The runs the measuring pass fitted, which the placing pass takes as they are.
    std::vector<std::pair<unsigned, int>> runs_;
    bool wrapped_ = false;
};
