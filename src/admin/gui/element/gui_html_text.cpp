#include "admin/gui/element/gui_html_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "admin/gui/element/gui_widget.h"
#include "admin/gui/element/gui_markup_values.h"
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

using DrawState = guiHtmlText::DrawState;

enum class Mode { Paint, Measure, Layout };

// What one pass over a line found.
struct LineResult {
    int width = 0;    // from the line's left side, indent included
    int height = 0;   // the largest line spacing
    int descent = 0;  // the largest descent
    bool stop = false;
    bool hasLink = false;
};

// A checkpoint every so many lines: a paint walks at most this many lines
// above the area it paints.
constexpr int kLinesPerCheckpoint = 16;

class TextDrawer {
public:
    TextDrawer(QPainter* painter, const guiRect& work, const guiRect& outer, const sstring& text,
               guiHtmlText::textParams& params, guiHtmlText::mx_t* cache, Mode mode)
        : painter_(painter),
          work_(work),
          outer_(outer),
          units_(text.getUnicode()),
          length_(text.getLength()),
          text_(text),
          params_(params),
          cache_(cache),
          mode_(mode),
          widths_(cache != nullptr ? &cache->widths : &ownWidths_) {}

    // Runs one pass over the line that starts with state; placing when the
    // measured height is given.
    LineResult pass(DrawState& state, bool placing, int offset, int lineTop, const LineResult& measured) {
        LineResult line;
        int x = work_.x;
        // The placing pass takes the runs as the measuring pass fitted them.
        if (!placing) runs_.clear();
        std::size_t nextRun = 0;
        for (;;) {
            if (x == work_.x)
                while (state.position < length_ && (units_[state.position] == ' ' || units_[state.position] == '\t'))
                    ++state.position;
            if (state.position >= length_) return line;
            if (startsCode(state.position)) {
                if (applyCode(state)) return line;  // "br"
                continue;
            }
            if (state.position < state.runStart || state.position >= state.runEnd) {
                state.runStart = state.position;
                state.runEnd = nextCode(state.position);
            }
            const bool startsLine = x == work_.x;
            if (startsLine) x += state.indent;
            applyFlags(state);
            const QFontMetrics metrics(state.font);
            unsigned count = 0;
            int w = 0;
            if (placing && nextRun < runs_.size()) {
                count = runs_[nextRun].first;
                w = runs_[nextRun].second;
                ++nextRun;
            } else {
                fit(state, std::int64_t{work_.x} + work_.cx - x, startsLine, count, w);
                runs_.emplace_back(count, w);
            }
            if (count == 0) {
                if (x == work_.x + state.indent) line.stop = true;
                return line;
            }
            line.height = std::max(line.height, metrics.lineSpacing());
            line.descent = std::max(line.descent, metrics.descent());
            line.hasLink = line.hasLink || state.inLink;
            if (placing) place(state, count, x + offset, w, lineTop, measured, metrics);
            x += w;
            line.width = x - work_.x;
            state.position += count;
        }
    }

    // The colours a line start owes to the parameters rather than to its codes,
    // as they are now (the lay-out that kept the line may be older).
    void refresh(DrawState& state) const {
        if (!state.explicitColor) state.color = state.inLink ? params_.linkColor : params_.textColor;
        state.hoveredLink = state.inLink && cache_ != nullptr && cache_->hoverLink == state.linkPosition;
    }

private:
    // How many characters of the run go on this line, and their width.
    void fit(const DrawState& state, std::int64_t room, bool startsLine, unsigned& count, int& w) {
        const guiRunWidths::Run run{units_, state.runStart, state.runEnd};
        const unsigned from = state.position;
        const guiRunWidths::Fit found = widths_->fit(run, from, state.font, room);
        count = found.count;
        w = found.width;
        if (count >= state.runEnd - from) return;
        // Only part fits: the line breaks at the last blank, which starts the
        // next line; a word alone on its line breaks where it must.
        unsigned blank = count;
        while (blank > 0 && units_[from + blank] != ' ') --blank;
        if (units_[from + blank] == ' ' && blank > 0)
            count = blank;
        else if (!startsLine)
            count = 0;
        if (count != found.count) w = widths_->width(run, from, count, state.font);
    }

    // The position of the next "[[" at or after from, or the end of the text.
    unsigned nextCode(unsigned from) const {
        for (unsigned at = from; at + 1 < length_; ++at)
            if (units_[at] == '[' && units_[at + 1] == '[') return at;
        return length_;
    }

    bool startsCode(unsigned at) const { return at + 1 < length_ && units_[at] == '[' && units_[at + 1] == '['; }

    void place(const DrawState& state, unsigned count, int x, int w, int lineTop, const LineResult& measured,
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
        const QString placed(reinterpret_cast<const QChar*>(units_ + state.position), static_cast<qsizetype>(count));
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
    const unsigned short* units_;
    unsigned length_;
    const sstring& text_;
    guiHtmlText::textParams& params_;
    guiHtmlText::mx_t* cache_;
    Mode mode_;
    // Without an element's cache the runs are shaped for this drawing only.
    guiRunWidths ownWidths_;
    guiRunWidths* widths_;
    std::vector<std::pair<unsigned, int>> runs_;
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
    const auto length = static_cast<int>(text.size());
    if (metrics.horizontalAdvance(text) <= width) return length;
    // The largest count whose prefix fits: fits(low) holds, fits(high) does not.
    int low = 0;
    int high = length;
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        if (metrics.horizontalAdvance(text, middle) <= width)
            low = middle;
        else
            high = middle;
    }
    return low;
}

namespace {

// The kept lay-out's line starts for this text at this width, or null.
const std::vector<guiHtmlText::LineCheckpoint>* keptLines(const guiHtmlText::mx_t& cache, const sstring& text,
                                                          const guiHtmlText::textParams& params, int width) {
    if (!sameText(cache.layoutText, text) || !(cache.layoutFont == params.font) ||
        cache.layoutAlignment != params.horizontal)
        return nullptr;
    if (cache.layoutWidth == width) return &cache.checkpoints;
    for (const auto& earlier : cache.earlierLayouts)
        if (earlier.width == width) return &earlier.checkpoints;
    return nullptr;
}

// Answers a lay-out from the cache when it holds one for this width: true then.
bool reuseLayout(guiHtmlText::mx_t& cache, const sstring& text, const guiHtmlText::textParams& params, int width) {
    const bool same = sameText(cache.layoutText, text) && cache.layoutFont == params.font &&
                      cache.layoutAlignment == params.horizontal;
    if (same && cache.layoutWidth == width) return true;
    auto& earlier = cache.earlierLayouts;
    if (!same) {
        earlier.clear();
    } else if (cache.layoutText.getLength() != 0) {
        guiHtmlText::mx_t::EarlierLayout current{cache.layoutWidth, cache.layoutHeight, std::move(cache.linkAreas),
                                                 std::move(cache.checkpoints)};
        auto found = std::find_if(earlier.begin(), earlier.end(), [&](const auto& entry) { return entry.width == width; });
        if (found != earlier.end()) {
            cache.layoutWidth = found->width;
            cache.layoutHeight = found->height;
            cache.linkAreas = std::move(found->linkAreas);
            cache.checkpoints = std::move(found->checkpoints);
            earlier.erase(found);
            earlier.push_back(std::move(current));
            return true;
        }
        constexpr std::size_t kWidthsKept = 16;
        if (earlier.size() >= kWidthsKept) earlier.erase(earlier.begin());
        earlier.push_back(std::move(current));
    }
    cache.linkAreas.clear();
    cache.checkpoints.clear();
    return false;
}

}  // namespace

int guiHtmlText::drawText(QPainter* painter, guiRect* rect, sstring& text, textParams* params, int* width,
                          mx_t* cache) {
    const Mode mode = painter != nullptr ? Mode::Paint : (width != nullptr ? Mode::Measure : Mode::Layout);
    if (text.getLength() == 0 || (text.getLength() == 1 && text[0u] == ' ')) {
        if (width != nullptr) *width = 0;
        return 8;
    }
    if (cache != nullptr) {
        if (!sameText(cache->widthsText, text) || !(cache->widthsFont == params->font)) {
            cache->widths.clear();
            cache->widthsText = text;
            cache->widthsFont = params->font;
        }
        if (mode == Mode::Measure && sameText(cache->measuredText, text)) {
            *width = cache->measuredWidth;
            return cache->measuredHeight;
        }
        if (mode == Mode::Layout && reuseLayout(*cache, text, *params, rect->cx)) return cache->layoutHeight;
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
    // A painter clipped to part of the text paints the lines there alone.
    const bool clipped = mode == Mode::Paint && painter->hasClipping();
    const QRect clip = clipped ? painter->clipBoundingRect().toAlignedRect() : QRect();
    if (clipped && cache != nullptr) {
        if (const auto* lines = keptLines(*cache, text, *params, rect->cx); lines != nullptr && !lines->empty()) {
            auto above = std::upper_bound(lines->begin(), lines->end(), clip.top() - rect->y,
                                          [](int top, const LineCheckpoint& line) { return top < line.top; });
            if (above != lines->begin()) --above;
            state = above->state;
            drawer.refresh(state);
            y = rect->y + above->top;
        }
    }
    std::vector<LineCheckpoint> checkpoints;
    for (int line = 0;; ++line) {
        if (mode == Mode::Layout && line % kLinesPerCheckpoint == 0) checkpoints.push_back({state, y - rect->y});
        const DrawState lineStart = state;
        const LineResult measured = drawer.pass(state, false, 0, y, LineResult{});
        if (measured.stop) break;
        const int workWidth = work.cx;
        int offset = 0;
        if (params->horizontal == guiAlignRight) offset = workWidth - measured.width;
        if (params->horizontal == guiAlignCenter) offset = (workWidth - measured.width) / 2;
        if (mode == Mode::Measure) *width = std::max(*width, measured.width + 8);
        const int lineHeight = std::max(measured.height, 8);
        // The measuring pass leaves the state where the placing pass would; a
        // line places something only when it paints or holds a link area.
        const bool paints = mode == Mode::Paint && (!clipped || (y <= clip.bottom() && y + lineHeight > clip.top()));
        const bool recordsLinks = mode == Mode::Layout && measured.hasLink;
        if (paints || recordsLinks) {
            state = lineStart;
            (void)drawer.pass(state, true, offset, y, measured);
        }
        y += lineHeight;
        if (state.position >= text.getLength()) break;
        if (clipped && y > clip.bottom()) break;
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
        cache->checkpoints = std::move(checkpoints);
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
