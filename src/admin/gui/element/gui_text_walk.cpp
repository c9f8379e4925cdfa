/*
 * Breaks text mixed with "[[" codes into lines and reports them to a visitor. walk() goes line by
 * line: a measuring pass finds the line's size and records each run's fit in runs_, then a placing
 * pass, if the visitor wants one, replays those fits from the same starting state with the
 * alignment offset added. What the codes change lives in guiTextState, handed along by reference,
 * so a walk can resume from a kept line start. Between passes the walk object itself changes only
 * runs_ and wrapped_.
 */
#include "admin/gui/element/gui_text_walk.h"

#include <QChar>
#include <QFontMetrics>

#include <algorithm>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_markup_names.h"
#include "admin/gui/element/gui_markup_values.h"
#include "admin/gui/qt_bridge.h"

// The text, parameters and widths are held by reference and units_ points into the text, so they
// must outlive the walk.
guiTextWalk::guiTextWalk(const sstring& text, const guiTextParams& params, const guiRect& rect, guiRunWidths& widths,
                         int hoverLink, guiTextFontHeights fontHeights, guiTextCaches* caches)
    : work_(rect),
      top_(rect.y),
      units_(text.getUnicode()),
      length_(text.getLength()),
      text_(text),
      params_(params),
      widths_(widths),
      hoverLink_(hoverLink),
      fontHeights_(fontHeights),
      caches_(caches) {
    // A rectangle at x 10 and 300 wide leaves lines from 14, 292 wide. There is no margin at the
    // top.
    work_.x += 4;
    work_.cx -= 8;
}

bool guiTextWalk::isBlank(const sstring& text) {
    return text.getLength() == 0 || (text.getLength() == 1 && text.getUnicode()[0] == ' ');
}

// appliedKnown stays false and metrics empty, so the first run puts the flags on the font and
// reads its metrics.
guiTextState guiTextWalk::startState() const {
    guiTextState state;
    state.color = params_.textColor;
    state.font = params_.font;
    state.size = params_.fontSize;
    return state;
}

// Only colours and hover are worked out anew; a colour set by a "#" code is part of the text and
// stays.
guiTextState guiTextWalk::resumed(const guiTextState& kept) const {
    guiTextState state = kept;
    if (!state.explicitColor) state.color = state.inLink ? params_.linkColor : params_.textColor;
    state.hoveredLink = state.inLink && hoverLink_ == state.linkPosition;
    return state;
}

int guiTextWalk::walk(guiTextState state, int top, Visitor& visitor) {
    int y = top;
    for (int index = 0;; ++index) {
        visitor.lineStarts(index, state, y);
        const guiTextState lineStart = state;
        Line line;
        line.top = y;
        // A failed pass leaves before y moves on, so the line adds no height, though the visitor
        // was already told of its start.
        if (!pass(state, Pass::Measuring, 0, line, line, visitor)) break;
        // A line without characters, as between two "br" codes, has height 0 and still takes 8
        // pixels.
        line.advance = std::max(line.height, 8);
        // The measuring pass leaves the state where the placing pass would; a
        // line is walked again only when its runs are wanted.
        if (visitor.places(line)) {
            int offset = 0;
            if (params_.horizontal == guiAlignRight) offset = work_.cx - line.width;
            if (params_.horizontal == guiAlignCenter) offset = (work_.cx - line.width) / 2;
            state = lineStart;
            Line placed;
            (void)pass(state, Pass::Placing, offset, line, placed, visitor);
        }
        y += line.advance;
        // Checked before the visitor is asked, and it means that a "br" at the very end opens no
        // further line.
        if (state.position >= length_) break;
        if (!visitor.continuesAt(y)) break;
    }
    // Taken from top_, not from top: a walk resumed at 420 in a rectangle starting at 100 and
    // ending at 500 answers 400.
    return std::max(y - top_, 8);
}

bool guiTextWalk::pass(guiTextState& state, Pass kind, int offset, const Line& measured, Line& line,
                       Visitor& visitor) {
    int x = work_.x;
    // Kept until the next measuring pass, as the placing pass of this line takes the runs in the
    // same order.
    if (kind == Pass::Measuring) runs_.clear();
    std::size_t nextRun = 0;
    for (;;) {
        // x stays at the left side until a run is placed, so blanks after leading codes are
        // skipped too, as is the blank a wrapped line broke at.
        if (x == work_.x)
            while (state.position < length_ && (units_[state.position] == ' ' || units_[state.position] == '\t'))
                ++state.position;
        if (state.position >= length_) return true;
        if (startsCode(state.position)) {
            if (applyCode(state)) return true;  // "br"
            continue;
        }
        // A line that starts inside a run keeps the run's bounds, so fit() still names the whole
        // run and only starts further in.
        if (state.position < state.runStart || state.position >= state.runEnd) {
            state.runStart = state.position;
            state.runEnd = nextCode(state.position);
        }
        const bool startsLine = x == work_.x;
        // Indent is added only before a line's first run; a ">" code further along takes effect on
        // the next line.
        if (startsLine) x += state.indent;
        applyFlags(state);
        if (!state.metrics) state.metrics = lineMetrics(state.font);
        const guiTextState::Metrics& metrics = *state.metrics;
        unsigned count = 0;
        int w = 0;
        if (kind == Pass::Placing && nextRun < runs_.size()) {
            count = runs_[nextRun].first;
            w = runs_[nextRun].second;
            ++nextRun;
        } else {
            // Summed in 64 bits because a very large width plus x could pass the range of int.
            fit(state, std::int64_t{work_.x} + work_.cx - x, startsLine, count, w);
            if (count < state.runEnd - state.position) wrapped_ = true;
            // A count of 0 is recorded as well, so the placing pass ends the line at the same run.
            runs_.emplace_back(count, w);
        }
        // Nothing fits: the line ends, or the text when it is the line's start.
        if (count == 0) return x != work_.x + state.indent;
        line.height = std::max(line.height, metrics.lineSpacing);
        line.descent = std::max(line.descent, metrics.descent);
        line.hasLink = line.hasLink || state.inLink;
        if (kind == Pass::Placing) {
            // Runs of different fonts share one baseline: top 20, height 16 and largest descent 4
            // put it at 32.
            const int baseline = measured.top + measured.height - measured.descent;
            const auto* characters = reinterpret_cast<const QChar*>(units_ + state.position);
            visitor.placeRun(Run{state, characters, count, x + offset, w, baseline, metrics});
        }
        x += w;
        line.width = x - work_.x;
        // Moved only after placeRun, whose Run refers to this very state.
        state.position += count;
    }
}

// For "hello world" with room for 8 characters, the search goes back from index 8 to the blank at
// 5, so "hello" stays and the width is measured again for 5. Reading the unit at count is within
// the run, since a run that fits whole has returned before. Without a blank after its first
// character, a run that does not start the line gets 0 and moves down.
void guiTextWalk::fit(const guiTextState& state, std::int64_t room, bool startsLine, unsigned& count, int& width) {
    const guiRunWidths::Run run{units_, state.runStart, state.runEnd};
    const unsigned from = state.position;
    const guiRunWidths::Fit found = widths_.fit(run, from, state.font, room);
    count = found.count;
    width = found.width;
    if (count >= state.runEnd - from) return;
    // Only part fits: the line breaks at the last blank, which starts the
    // next line; a word alone on its line breaks where it must.
    unsigned blank = count;
    while (blank > 0 && units_[from + blank] != ' ') --blank;
    if (units_[from + blank] == ' ' && blank > 0)
        count = blank;
    else if (!startsLine)
        count = 0;
    if (count != found.count) width = widths_.width(run, from, count, state.font);
}

guiLineMetrics guiTextWalk::lineMetrics(const QFont& font) const {
    const QFontMetrics metrics(font);
    return guiLineMetrics{metrics.lineSpacing(), metrics.ascent(), metrics.descent()};
}

// A single "[", also as the last character, is ordinary text.
unsigned guiTextWalk::nextCode(unsigned from) const {
    for (unsigned at = from; at + 1 < length_; ++at)
        if (units_[at] == '[' && units_[at + 1] == '[') return at;
    return length_;
}

bool guiTextWalk::startsCode(unsigned at) const {
    return at + 1 < length_ && units_[at] == '[' && units_[at + 1] == '[';
}

void guiTextWalk::applyFlags(guiTextState& state) const {
    // Links are underlined through the font only; state.underline is untouched, so "/a" brings
    // back what "u" and "/u" had set.
    const bool underline = state.underline || state.inLink;
    if (state.appliedKnown && state.appliedBold == state.bold && state.appliedItalic == state.italic &&
        state.appliedUnderline == underline)
        return;
    if (caches_ != nullptr) {
        guiLineMetrics metrics;
        state.font = caches_->styled(state.font, state.bold, state.italic, underline, &metrics);
        state.metrics = metrics;
    } else {
        state.font.setWeight(state.bold ? QFont::Bold : QFont::Normal);
        state.font.setItalic(state.italic);
        state.font.setUnderline(underline);
        state.metrics.reset();
    }
    state.appliedKnown = true;
    state.appliedBold = state.bold;
    state.appliedItalic = state.italic;
    state.appliedUnderline = underline;
}

void guiTextWalk::setFont(guiTextState& state, const QString& family, int size) const {
    if (caches_ != nullptr && fontHeights_ == guiTextFontHeights::Normalized) {
        state.font = caches_->sized(family, size);
    } else {
        QFont font(family, size, QFont::Normal, false);
        if (fontHeights_ == guiTextFontHeights::Normalized) normalizeFontHeight(font, size);
        state.font = font;
    }
    // Metrics belong to the old font, and the new one carries no flags yet: clearing appliedKnown
    // makes applyFlags set them again before the next run.
    state.metrics.reset();
    state.size = size;
    state.appliedKnown = false;
}

bool guiTextWalk::applyCode(guiTextState& state) const {
    // The code is read where it stands in the text: at every pass of every
    // line, a copy of it and a converted C string per comparison cost more
    // than the rest of the walk.
    const unsigned start = state.position;
    // In "[[b]]x" close stops at 3, the code is "b" and the position becomes 5. An unclosed code
    // takes the rest of the text.
    unsigned close = start + 2;
    while (close + 1 < length_ && !(units_[close] == ']' && units_[close + 1] == ']')) ++close;
    const bool closed = close + 1 < length_;
    const unsigned codeEnd = closed ? close : length_;
    const std::u16string_view code(reinterpret_cast<const char16_t*>(units_) + std::min(start + 2, codeEnd),
                                   codeEnd - std::min(start + 2, codeEnd));
    state.position = closed ? close + 2 : length_;
    const auto length = static_cast<unsigned>(code.size());
    const unsigned short first = length > 0 ? code[0] : 0;
    const unsigned short second = length > 1 ? code[1] : 0;
    // Names are compared as far as a zero unit, found once for all of them.
    const std::u16string_view name = guiNameUpToZero(code);
    // Order matters below: the exact closing names must come before the test for a leading "/",
    // which would take them all.
    const auto is = [&](std::string_view wanted) { return name.size() == wanted.size() && guiNameIs(name, wanted); };
    const auto copy = [&] { return sstring(text_, static_cast<unsigned>(code.data() - reinterpret_cast<const char16_t*>(units_)), length); };
    if (is("/b")) {
        state.bold = false;
    } else if (is("/i")) {
        state.italic = false;
    } else if (is("/u")) {
        state.underline = false;
    } else if (is("/a")) {
        state.inLink = false;
        state.hoveredLink = false;
        if (!state.explicitColor) state.color = params_.textColor;
    } else if (first == '/' && second == '#') {
        state.color = params_.textColor;
        state.explicitColor = false;
    } else if (first == '/') {
        setFont(state, params_.font.family(), params_.fontSize);
    } else if (first == '>' && length > 1 && second >= '0' && second <= '9') {
        // One step is 40 pixels, so ">2" indents by 80.
        state.indent = static_cast<int>(copy().subString(1)) * 40;
    } else if (is("b")) {
        state.bold = true;
    } else if (is("i")) {
        state.italic = true;
    } else if (is("u")) {
        state.underline = true;
    } else if (is("br")) {
        return true;
    } else if (first == '#') {
        state.color = convColorToStruct(copy());
        state.explicitColor = true;
    } else if (first == 'a') {
        state.inLink = true;
        // The position of the "[[" identifies the link, and hoverLink_ is compared with it.
        state.linkPosition = static_cast<int>(start);
        if (!state.explicitColor) state.color = params_.linkColor;
        if (hoverLink_ == state.linkPosition) state.hoveredLink = true;
    } else {
        // Starts from the present family and size, so a piece that is a number changes only the
        // size and another piece only the family.
        QString family = state.font.family();
        int size = state.size;
        const QString words(reinterpret_cast<const QChar*>(code.data()), static_cast<qsizetype>(length));
        for (const QString& piece : words.split(',')) {
            if (piece.isEmpty()) continue;
            if (const int value = guiLeadingNumber(piece); value != 0)
                size = value;
            else
                family = piece;
        }
        setFont(state, family, size);
    }
    return false;
}
