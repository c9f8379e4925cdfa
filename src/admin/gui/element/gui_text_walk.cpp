#include "admin/gui/element/gui_text_walk.h"

#include <QChar>
#include <QFontMetrics>

#include <algorithm>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_markup_values.h"
#include "admin/gui/qt_bridge.h"
#include "runtime/text/istring.h"

namespace {

// The code words, made once on first use: a comparison with a C string
// converts it first.
struct CodeWords {
    const sstring endBold{"/b"}, endItalic{"/i"}, endUnderline{"/u"}, endLink{"/a"};
    const sstring bold{"b"}, italic{"i"}, underline{"u"}, lineBreak{"br"};
    const sstring codeEnd{"]]"};
};
const CodeWords& codeWords() {
    static const CodeWords words;
    return words;
}

}  // namespace

guiTextWalk::guiTextWalk(const sstring& text, const guiTextParams& params, const guiRect& rect, guiRunWidths& widths,
                         int hoverLink, guiTextFontHeights fontHeights)
    : work_(rect),
      top_(rect.y),
      units_(text.getUnicode()),
      length_(text.getLength()),
      text_(text),
      params_(params),
      widths_(widths),
      hoverLink_(hoverLink),
      fontHeights_(fontHeights) {
    work_.x += 4;
    work_.cx -= 8;
}

bool guiTextWalk::isBlank(const sstring& text) {
    return text.getLength() == 0 || (text.getLength() == 1 && text.getUnicode()[0] == ' ');
}

guiTextState guiTextWalk::startState() const {
    guiTextState state;
    state.color = params_.textColor;
    state.font = params_.font;
    state.size = params_.fontSize;
    return state;
}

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
        if (!pass(state, Pass::Measuring, 0, line, line, visitor)) break;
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
        if (state.position >= length_) break;
        if (!visitor.continuesAt(y)) break;
    }
    return std::max(y - top_, 8);
}

bool guiTextWalk::pass(guiTextState& state, Pass kind, int offset, const Line& measured, Line& line,
                       Visitor& visitor) {
    int x = work_.x;
    if (kind == Pass::Measuring) runs_.clear();
    std::size_t nextRun = 0;
    for (;;) {
        if (x == work_.x)
            while (state.position < length_ && (units_[state.position] == ' ' || units_[state.position] == '\t'))
                ++state.position;
        if (state.position >= length_) return true;
        if (startsCode(state.position)) {
            if (applyCode(state)) return true;  // "br"
            continue;
        }
        if (state.position < state.runStart || state.position >= state.runEnd) {
            state.runStart = state.position;
            state.runEnd = nextCode(state.position);
        }
        const bool startsLine = x == work_.x;
        if (startsLine) x += state.indent;
        applyFlags(state);
        if (!state.metrics) state.metrics.emplace(QFontMetrics(state.font));
        const guiTextState::Metrics& metrics = *state.metrics;
        unsigned count = 0;
        int w = 0;
        if (kind == Pass::Placing && nextRun < runs_.size()) {
            count = runs_[nextRun].first;
            w = runs_[nextRun].second;
            ++nextRun;
        } else {
            fit(state, std::int64_t{work_.x} + work_.cx - x, startsLine, count, w);
            runs_.emplace_back(count, w);
        }
        // Nothing fits: the line ends, or the text when it is the line's start.
        if (count == 0) return x != work_.x + state.indent;
        line.height = std::max(line.height, metrics.lineSpacing);
        line.descent = std::max(line.descent, metrics.descent);
        line.hasLink = line.hasLink || state.inLink;
        if (kind == Pass::Placing) {
            const int baseline = measured.top + measured.height - measured.descent;
            const auto* characters = reinterpret_cast<const QChar*>(units_ + state.position);
            visitor.placeRun(Run{state, characters, count, x + offset, w, baseline, metrics});
        }
        x += w;
        line.width = x - work_.x;
        state.position += count;
    }
}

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

unsigned guiTextWalk::nextCode(unsigned from) const {
    for (unsigned at = from; at + 1 < length_; ++at)
        if (units_[at] == '[' && units_[at + 1] == '[') return at;
    return length_;
}

bool guiTextWalk::startsCode(unsigned at) const {
    return at + 1 < length_ && units_[at] == '[' && units_[at + 1] == '[';
}

void guiTextWalk::applyFlags(guiTextState& state) const {
    const bool underline = state.underline || state.inLink;
    if (state.appliedKnown && state.appliedBold == state.bold && state.appliedItalic == state.italic &&
        state.appliedUnderline == underline)
        return;
    state.font.setWeight(state.bold ? QFont::Bold : QFont::Normal);
    state.font.setItalic(state.italic);
    state.font.setUnderline(underline);
    state.metrics.reset();
    state.appliedKnown = true;
    state.appliedBold = state.bold;
    state.appliedItalic = state.italic;
    state.appliedUnderline = underline;
}

void guiTextWalk::setFont(guiTextState& state, const QString& family, int size) const {
    QFont font(family, size, QFont::Normal, false);
    if (fontHeights_ == guiTextFontHeights::Normalized) normalizeFontHeight(font, size);
    state.font = font;
    state.metrics.reset();
    state.size = size;
    state.appliedKnown = false;
}

bool guiTextWalk::applyCode(guiTextState& state) const {
    const unsigned start = state.position;
    const CodeWords& words = codeWords();
    const unsigned close = text_.find(words.codeEnd, start + 2);
    const sstring code = close == sstring::npos ? text_.subString(start + 2) : text_.subString(start + 2, close - start - 2);
    state.position = close == sstring::npos ? text_.getLength() : close + 2;
    const istring word(code);
    const unsigned length = code.getLength();
    const unsigned short first = length > 0 ? code[0u] : 0;
    const unsigned short second = length > 1 ? code[1u] : 0;
    if (word == words.endBold) {
        state.bold = false;
    } else if (word == words.endItalic) {
        state.italic = false;
    } else if (word == words.endUnderline) {
        state.underline = false;
    } else if (word == words.endLink) {
        state.inLink = false;
        state.hoveredLink = false;
        if (!state.explicitColor) state.color = params_.textColor;
    } else if (first == '/' && second == '#') {
        state.color = params_.textColor;
        state.explicitColor = false;
    } else if (first == '/') {
        setFont(state, params_.font.family(), params_.fontSize);
    } else if (first == '>' && length > 1 && second >= '0' && second <= '9') {
        state.indent = static_cast<int>(code.subString(1)) * 40;
    } else if (word == words.bold) {
        state.bold = true;
    } else if (word == words.italic) {
        state.italic = true;
    } else if (word == words.underline) {
        state.underline = true;
    } else if (word == words.lineBreak) {
        return true;
    } else if (first == '#') {
        state.color = convColorToStruct(code);
        state.explicitColor = true;
    } else if (first == 'a') {
        state.inLink = true;
        state.linkPosition = static_cast<int>(start);
        if (!state.explicitColor) state.color = params_.linkColor;
        if (hoverLink_ == state.linkPosition) state.hoveredLink = true;
    } else {
        QString family = state.font.family();
        int size = state.size;
        for (const QString& piece : sstoq(code).split(',')) {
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
