#include "admin/gui/element/gui_html_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <climits>
#include <cstring>

#include "admin/gui/element/gui_widget.h"
#include "admin/gui/parser/gui_markup_values.h"
#include "admin/gui/qt_bridge.h"
#include "runtime/text/istring.h"

namespace {

// The code words, made once on first use: a comparison with a C string
// converts it first.
struct CodeWords {
    const sstring endBold{"/b"}, endItalic{"/i"}, endUnderline{"/u"}, endLink{"/a"};
    const sstring bold{"b"}, italic{"i"}, underline{"u"}, lineBreak{"br"};
};
const CodeWords& codeWords() {
    static const CodeWords words;
    return words;
}

// Whether a cached text is the text asked about. Layout asks every text again
// and again with an unchanged text, so the lengths and the units are compared
// as memory rather than unit by unit.
bool sameText(const sstring& cached, const sstring& text) {
    const unsigned length = text.getLength();
    return cached.getLength() == length &&
           std::memcmp(cached.getUnicode(), text.getUnicode(), length * sizeof(unsigned short)) == 0;
}

// How many characters fit in the width, given the advances of the first count
// characters and of one.
template <typename Prefix, typename Single>
int fittingCount(int length, int width, Prefix&& prefixAdvance, Single&& charAdvance) {
    if (prefixAdvance(length) <= width) return length;
    // The sum of single advances finds the count nearly; measuring the prefix
    // settles it, so a long run is shaped a few times instead of once per halving.
    int count = 0;
    int sum = 0;
    while (count < length) {
        const int advance = charAdvance(count);
        if (sum + advance > width) break;
        sum += advance;
        ++count;
    }
    while (count > 0 && prefixAdvance(count) > width) --count;
    while (count + 1 < length && prefixAdvance(count + 1) <= width) ++count;
    return count;
}

// The drawing state that a line's two passes start from alike.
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
    // The flags last applied to font; unknown after a font change.
    bool appliedKnown = false;
    bool appliedBold = false;
    bool appliedItalic = false;
    bool appliedUnderline = false;
};

enum class Mode { Paint, Measure, Layout };

// What one pass over a line found.
struct LineResult {
    int width = 0;    // from the line's left side, indent included
    int height = 0;   // the largest line spacing
    int descent = 0;  // the largest descent
    bool stop = false;
};

class TextDrawer {
public:
    TextDrawer(QPainter* painter, const guiRect& work, const guiRect& outer, const sstring& text,
               guiHtmlText::textParams& params, guiHtmlText::mx_t* cache, Mode mode)
        : painter_(painter), work_(work), outer_(outer), text_(text), params_(params), cache_(cache), mode_(mode) {}

    // Runs one pass over the line that starts with state; placing when the
    // measured height is given.
    LineResult pass(DrawState& state, bool placing, int offset, int lineTop, const LineResult& measured) {
        LineResult line;
        int x = work_.x;
        // The placing pass takes the runs as the measuring pass fitted them.
        if (!placing) runs_.clear();
        std::size_t nextRun = 0;
        const unsigned length = text_.getLength();
        for (;;) {
            if (x == work_.x)
                while (state.position < length && (text_[state.position] == ' ' || text_[state.position] == '\t'))
                    ++state.position;
            if (state.position >= length) return line;
            if (startsCode(state.position)) {
                if (applyCode(state)) return line;  // "br"
                continue;
            }
            unsigned runEnd = nextCode(state.position);
            const bool startsLine = x == work_.x;
            if (startsLine) x += state.indent;
            applyFlags(state);
            const QFontMetrics metrics(state.font);
            const QString run = sstoq(text_.subString(state.position, runEnd - state.position));
            int count = 0;
            int w = 0;
            if (placing && nextRun < runs_.size()) {
                count = runs_[nextRun].first;
                w = runs_[nextRun].second;
                ++nextRun;
            } else {
                fit(state.position, run, metrics, work_.x + work_.cx - x, startsLine, count, w);
                runs_.emplace_back(count, w);
            }
            if (count <= 0) {
                if (x == work_.x + state.indent) line.stop = true;
                return line;
            }
            const QString placed = count == run.size() ? run : run.left(count);
            line.height = std::max(line.height, metrics.lineSpacing());
            line.descent = std::max(line.descent, metrics.descent());
            if (placing) place(state, placed, x + offset, w, lineTop, measured, metrics);
            x += w;
            line.width = x - work_.x;
            state.position += static_cast<unsigned>(count);
        }
    }

private:
    // The advance of the run's first count characters (the run starts at the
    // text position start), measured once per text and font.
    int advance(unsigned start, int count, const QString& run, const QFontMetrics& metrics) {
        const auto measure = [&] { return metrics.horizontalAdvance(count == run.size() ? run : run.left(count)); };
        return keptAdvance((std::uint64_t{start} << 32) | static_cast<std::uint32_t>(count), measure);
    }

    // The advance of the single character at the text position, kept apart
    // from the pieces: a character alone is not shaped as a piece is.
    int charAdvance(unsigned at, QChar unit, const QFontMetrics& metrics) {
        return keptAdvance((std::uint64_t{1} << 63) | at, [&] { return metrics.horizontalAdvance(unit); });
    }

    template <class Measure>
    int keptAdvance(std::uint64_t key, const Measure& measure) {
        if (cache_ == nullptr) return measure();
        // Many widths leave many pieces; beyond a bound they are measured anew.
        if (cache_->advances.size() >= kAdvancesKept) cache_->advances.clear();
        auto [entry, fresh] = cache_->advances.try_emplace(key, 0);
        if (fresh) entry->second = measure();
        return entry->second;
    }

    static constexpr std::size_t kAdvancesKept = 1024;

    // How many characters of the run go on this line, and their width.
    void fit(unsigned start, const QString& run, const QFontMetrics& metrics, int room, bool startsLine, int& count,
             int& w) {
        const int length = static_cast<int>(run.size());
        w = advance(start, length, run, metrics);
        if (w <= room) {
            count = length;
            return;
        }
        count = fittingCount(
            length, room, [&](int n) { return advance(start, n, run, metrics); },
            [&](int i) { return charAdvance(start + static_cast<unsigned>(i), run.at(i), metrics); });
        if (count < run.size()) {
            int blank = count;
            while (blank > 0 && run[blank] != ' ') --blank;
            if (run[blank] == ' ' && blank > 0)
                count = blank;
            else if (!startsLine)
                count = 0;
        }
        w = count > 0 ? advance(start, count, run, metrics) : 0;
    }

    // The position of the next "[[" at or after from, or the end of the text.
    unsigned nextCode(unsigned from) const {
        const unsigned length = text_.getLength();
        const unsigned short* units = text_.getUnicode();
        for (unsigned at = from; at + 1 < length; ++at)
            if (units[at] == '[' && units[at + 1] == '[') return at;
        return length;
    }

    bool startsCode(unsigned at) const {
        return at + 1 < text_.getLength() && text_[at] == '[' && text_[at + 1] == '[';
    }

    void place(DrawState& state, const QString& placed, int x, int w, int lineTop, const LineResult& measured,
               const QFontMetrics& metrics) {
        if (mode_ == Mode::Layout && state.inLink && cache_ != nullptr) {
            guiHtmlText::LinkArea area;
            area.x = x - outer_.x;
            area.width = w;
            area.y = lineTop + measured.height - measured.descent - metrics.ascent() - outer_.y;
            area.height = metrics.lineSpacing();
            area.linkPosition = state.linkPosition;
            cache_->linkAreas.push_back(area);
        }
        if (mode_ != Mode::Paint) return;
        painter_->setFont(state.font);
        painter_->setPen(guitoq(state.hoveredLink ? params_.activeLinkColor : state.color));
        painter_->drawText(QPoint(x, lineTop + measured.height - measured.descent), placed);
    }

    void applyFlags(DrawState& state) {
        const bool underline = state.underline || state.inLink;
        if (state.appliedKnown && state.appliedBold == state.bold && state.appliedItalic == state.italic &&
            state.appliedUnderline == underline)
            return;
        state.font.setWeight(state.bold ? QFont::Bold : QFont::Normal);
        state.font.setItalic(state.italic);
        state.font.setUnderline(underline);
        state.appliedKnown = true;
        state.appliedBold = state.bold;
        state.appliedItalic = state.italic;
        state.appliedUnderline = underline;
    }

    void setFont(DrawState& state, const QString& family, int size) {
        QFont font(family, size, QFont::Normal, false);
        if (cache_ != nullptr) normalizeFontHeight(font, size);
        state.font = font;
        state.size = size;
        state.appliedKnown = false;
    }

    // Reads the code at the state's position and applies it; true for "br".
    bool applyCode(DrawState& state) {
        const unsigned start = state.position;
        const unsigned close = text_.find(sstring("]]"), start + 2);
        const sstring code = close == sstring::npos ? text_.subString(start + 2) : text_.subString(start + 2, close - start - 2);
        state.position = close == sstring::npos ? text_.getLength() : close + 2;
        const istring word(code);
        const CodeWords& words = codeWords();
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
            if (cache_ != nullptr && cache_->hoverLink == state.linkPosition) state.hoveredLink = true;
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

    QPainter* painter_;
    guiRect work_;
    guiRect outer_;
    const sstring& text_;
    guiHtmlText::textParams& params_;
    guiHtmlText::mx_t* cache_;
    Mode mode_;
    std::vector<std::pair<int, int>> runs_;
};

}  // namespace

// ---- life cycle ----

guiHtmlText::guiHtmlText(const guiHtmlText& other) : guiHtml(other), mx(other.mx) {}

guiHtmlText& guiHtmlText::operator=(const guiHtml& other) {
    if (auto* text = dynamic_cast<const guiHtmlText*>(&other); text != nullptr && text != this) mx.text = text->mx.text;
    return *this;
}

guiHtml* guiHtmlText::Clone(guiHtml* newParent) {
    auto* copy = new guiHtmlText(*this);
    copy->setParent(newParent);
    return copy;
}

QColor guiHtmlText::toQColor(const guiColor& color) { return guitoq(color); }

// ---- drawing ----

int guiHtmlText::fitTextInBox(const QString& text, const QFontMetrics& metrics, int width) {
    return fittingCount(
        static_cast<int>(text.size()), width,
        [&](int count) { return metrics.horizontalAdvance(count == text.size() ? text : text.left(count)); },
        [&](int at) { return metrics.horizontalAdvance(text.at(at)); });
}

int guiHtmlText::drawText(QPainter* painter, guiRect* rect, sstring& text, textParams* params, int* width,
                          mx_t* cache) {
    const Mode mode = painter != nullptr ? Mode::Paint : (width != nullptr ? Mode::Measure : Mode::Layout);
    if (text.getLength() == 0 || (text.getLength() == 1 && text[0u] == ' ')) {
        if (width != nullptr) *width = 0;
        return 8;
    }
    if (cache != nullptr) {
        if (!sameText(cache->advancesText, text) || !(cache->advancesFont == params->font)) {
            cache->advances.clear();
            cache->advancesText = text;
            cache->advancesFont = params->font;
        }
        if (mode == Mode::Measure && sameText(cache->measuredText, text)) {
            *width = cache->measuredWidth;
            return cache->measuredHeight;
        }
        if (mode == Mode::Layout) {
            const bool same = sameText(cache->layoutText, text) && cache->layoutFont == params->font &&
                              cache->layoutAlignment == params->horizontal;
            if (same && cache->layoutWidth == rect->cx) return cache->layoutHeight;
            if (!same) {
                cache->earlierLayouts.clear();
            } else if (cache->layoutText.getLength() != 0) {
                auto& earlier = cache->earlierLayouts;
                guiHtmlText::mx_t::EarlierLayout current{cache->layoutWidth, cache->layoutHeight,
                                                         std::move(cache->linkAreas)};
                auto found = std::find_if(earlier.begin(), earlier.end(),
                                          [&](const auto& entry) { return entry.width == rect->cx; });
                if (found != earlier.end()) {
                    cache->layoutWidth = found->width;
                    cache->layoutHeight = found->height;
                    cache->linkAreas = std::move(found->linkAreas);
                    earlier.erase(found);
                    earlier.push_back(std::move(current));
                    return cache->layoutHeight;
                }
                constexpr std::size_t kWidthsKept = 16;
                if (earlier.size() >= kWidthsKept) earlier.erase(earlier.begin());
                earlier.push_back(std::move(current));
            }
            cache->linkAreas.clear();
        }
    }
    if (width != nullptr) *width = 0;
    guiRect work = *rect;
    work.x += 4;
    work.cx -= 8;
    TextDrawer drawer(painter, work, *rect, text, *params, cache, mode);
    DrawState state;
    state.color = params->textColor;
    state.font = params->font;
    state.size = params->fontSize;
    int y = rect->y;
    for (;;) {
        const DrawState lineStart = state;
        const LineResult measured = drawer.pass(state, false, 0, y, LineResult{});
        if (measured.stop) break;
        const int workWidth = work.cx;
        int offset = 0;
        if (params->horizontal == guiAlignRight) offset = workWidth - measured.width;
        if (params->horizontal == guiAlignCenter) offset = (workWidth - measured.width) / 2;
        if (mode == Mode::Measure) *width = std::max(*width, measured.width + 8);
        state = lineStart;
        (void)drawer.pass(state, true, offset, y, measured);
        y += std::max(measured.height, 8);
        if (state.position >= text.getLength()) break;
    }
    const int height = std::max(y - rect->y, 8);
    if (cache != nullptr && mode == Mode::Measure) {
        cache->measuredText = text;
        cache->measuredWidth = *width;
        cache->measuredHeight = height;
    }
    if (cache != nullptr && mode == Mode::Layout) {
        cache->layoutText = text;
        cache->layoutFont = params->font;
        cache->layoutAlignment = params->horizontal;
        cache->layoutWidth = rect->cx;
        cache->layoutHeight = height;
    }
    return height;
}

int guiHtmlText::paintText(QPainter* painter, guiRect* target, sstring& coded, int* width) {
    textParams params;
    params.horizontal = alignment.horizontal;
    params.vertical = alignment.vertical;
    params.textColor = textColor;
    params.linkColor = linkColor;
    params.activeLinkColor = activeLinkColor;
    params.font = getDefaultFont(&params.fontSize);
    return drawText(painter, target, coded, &params, width, &mx);
}

long guiHtmlText::getPreferredWidth() {
    if (getTopLevelWidget() == nullptr) return 2 * static_cast<long>(border);
    guiRect unbounded = rect;
    unbounded.cx = INT_MAX / 2;
    int width = 0;
    (void)paintText(nullptr, &unbounded, mx.text, &width);
    return width + 2 * static_cast<long>(border);
}

long guiHtmlText::getHeightEstimate(unsigned long width) {
    if (getTopLevelWidget() == nullptr) return 0;
    guiRect narrowed = rect;
    narrowed.cx = static_cast<int>(width) - 2 * static_cast<int>(border);
    return paintText(nullptr, &narrowed, mx.text, nullptr);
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
    guiRect inner{outer.x + b, outer.cx - 2 * b, outer.y + b, outer.cy - 2 * b};
    (void)paintText(painter, &inner, mx.text, nullptr);
    paintChildrenTo(painter, outer.x - scrollX, outer.y - scrollY, widget, region);
}

// ---- links ----

void guiHtmlText::onMouseMove(int x, int y) {
    int hovered = -1;
    for (const LinkArea& area : mx.linkAreas) {
        if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height) {
            hovered = area.linkPosition;
            break;
        }
    }
    if (hovered == mx.hoverLink) return;
    const int previous = mx.hoverLink;
    mx.hoverLink = hovered;
    if (guiWidget* widget = getTopLevelWidget(); widget != nullptr) {
        if (previous == -1) widget->setCursor(Qt::PointingHandCursor);
        if (hovered == -1) widget->setCursor(Qt::ArrowCursor);
    }
    update();
}

void guiHtmlText::onMouseDown(int, int) {
    if (mx.hoverLink < 0) return;
    const auto at = static_cast<unsigned>(mx.hoverLink);
    if (!(at + 1 < mx.text.getLength() && mx.text[at] == '[' && mx.text[at + 1] == '[')) return;
    const unsigned start = at + 4;
    const unsigned end = mx.text.find(sstring("]]"), start);
    const sstring link = mx.text.subString(start, end == sstring::npos ? sstring::npos : end - start);
    (void)onHyperlink(link, nullptr);
}

void guiHtmlText::onMouseOff() {
    if (mx.hoverLink != -1) {
        if (guiWidget* widget = getTopLevelWidget(); widget != nullptr) widget->setCursor(Qt::ArrowCursor);
        update();
    }
    mx.hoverLink = -1;
    guiHtml::onMouseOff();
}
