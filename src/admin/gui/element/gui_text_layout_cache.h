#pragma once
// guiTextLayoutCache: a text element's lay-outs, by text, font, alignment and
// width (the text known by its stamp, see guiTextKey). A lay-out is the text's height at a width, its link areas and every
// 16th line start (from which a paint walks to the area it paints). The
// current lay-out answers the element's links; up to 16 lay-outs of the same
// text at earlier widths are kept too: the passes of a page lay-out, and a
// window resized to and fro, ask again for widths they asked before. Another
// text, font or alignment forgets them all.
//
// A left-aligned lay-out in which no line ended for want of room holds at
// every width that holds its widest line: each run fits there as it did, so
// the lines, their link areas and starts are the same. Such a lay-out answers
// all those widths, and the text's measure (which has no width limit) offers
// one before the first width is asked: most texts of a page never wrap, and
// a relayout at a new width then walks only those that do.
#include <QFont>

#include <climits>
#include <vector>

#include "admin/gui/element/gui_text_walk.h"
#include "runtime/text/sstring.h"

struct guiTextLinkArea {
    int x = 0;
    int width = 0;
    int y = 0;
    int height = 0;
    int linkPosition = 0;  // index of the "[[" that starts the link code
};

// Where a line starts, its top from the rectangle's top.
struct guiTextLineStart {
    guiTextState state;
    int top = 0;
};

class guiTextLayoutCache {
public:
    // What one lay-out found.
    struct Layout {
        int width = 0;
        int height = 0;
        // The narrowest width it holds at as it is; its own width when a
        // line wrapped or the lines are offset by the width.
        int holdsFrom = INT_MAX;
        std::vector<guiTextLinkArea> linkAreas;
        std::vector<guiTextLineStart> lineStarts;
    };

    static constexpr int kLinesPerStart = 16;
    static constexpr std::size_t kWidthsKept = 16;

    // Makes the lay-out of the text at the width the current one when it is
    // kept: true then, and height() answers.
    bool takeKept(const guiTextKey& text, const guiTextParams& params, int width);
    // The line starts kept for the text at the width (none when not laid out).
    const std::vector<guiTextLineStart>* lineStarts(const guiTextKey& text, const guiTextParams& params,
                                                    int width) const;
    // A new lay-out becomes the current one; the one before it is kept when
    // it was of the same text.
    void store(const guiTextKey& text, const guiTextParams& params, Layout layout);
    // A lay-out found without being asked for a width (the measure's): kept
    // beside the current one, or the current one when the text, font or
    // alignment changed.
    void offer(const guiTextKey& text, const guiTextParams& params, Layout layout);

    const sstring& text() const { return text_; }
    int width() const { return current_.width; }
    int height() const { return current_.height; }
    const std::vector<guiTextLinkArea>& linkAreas() const { return current_.linkAreas; }

private:
    bool sameKey(const guiTextKey& text, const guiTextParams& params) const;
    void reset(const guiTextKey& text, const guiTextParams& params);
    static bool holds(const Layout& layout, int width) { return layout.width == width || layout.holdsFrom <= width; }

    // The text of the stamp, copied only when another text is stored.
    sstring text_;
    std::uint64_t stamp_ = 0;
    QFont font_;
    int alignment_ = 0;
    Layout current_;
    // The latest last.
    std::vector<Layout> earlier_;
};
