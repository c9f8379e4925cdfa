/*
 * Answers how many characters of a run fit a width, and how wide a stretch of it is. Both
 * questions walk the run's pieces, using a piece's total where it is taken whole and its prefixes
 * where a line starts or ends inside it. Totals and prefixes are filled on first need, from the
 * shared caches if they know the piece, else by measuring. Sums stay in 64ths of a pixel and are
 * rounded once at the end, so that rounding errors don't add up over pieces. Runs are told apart
 * by their start alone, so widthsFor empties them when the text or font changes.
 */
#include "admin/gui/element/gui_run_widths.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QString>
#include <QTextLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string_view>

#include "admin/gui/element/gui_text_caches.h"

namespace {

// A line wide enough for any piece, and below the toolkit's own limit.
constexpr qreal kWidest = 4e6;

std::int64_t toUnits(qreal pixels) { return std::llround(pixels * 64); }
int toPixels(std::int64_t units) { return static_cast<int>(std::llround(static_cast<double>(units) / 64)); }

bool hasRightToLeft(const QString& text) {
    for (const QChar unit : text) {
        switch (unit.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
        case QChar::DirAN:
            return true;
        default:
            break;
        }
    }
    return false;
}

// The advances of the text's first i characters for i = 0 .. length, from one
// shaping of the whole text. Right-to-left characters are laid out left to
// right, so that a prefix is the characters before a position and not what
// the bidirectional order puts to its left.
std::vector<std::int32_t> shapePrefixes(const QString& piece, const QFont& font) {
    const bool forceLeftToRight = hasRightToLeft(piece);
    // U+202D is the left-to-right override. It adds one character in front, so each cursor
    // position below is shifted by skip.
    const QString text = forceLeftToRight ? QString(QChar(0x202D)) + piece : piece;
    const int skip = forceLeftToRight ? 1 : 0;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(kWidest);
    layout.endLayout();

    const auto length = static_cast<std::size_t>(piece.size());
    std::vector<std::int32_t> prefix(length + 1, 0);
    // One glyph per character, all left to right: the glyphs' places are the
    // prefixes. Ligatures, clusters and surrogates take the slower path.
    bool oneToOne = !forceLeftToRight;
    QList<QGlyphRun> glyphs;
    if (oneToOne) {
        glyphs = line.glyphRuns();
        qsizetype count = 0;
        for (const QGlyphRun& run : glyphs) {
            if (run.isRightToLeft()) oneToOne = false;
            count += run.glyphIndexes().size();
        }
        // A ligature gives fewer glyphs than characters, so the counts differ and the glyph places
        // can't stand for characters.
        oneToOne = oneToOne && count == piece.size();
    }
    if (oneToOne) {
        // The equal counts checked above keep the index inside prefix. Glyph places are where
        // characters start, so the end of the last one is still missing and is set after the
        // branch.
        std::size_t at = 0;
        for (const QGlyphRun& run : glyphs)
            for (const QPointF& place : run.positions()) prefix[at++] = static_cast<std::int32_t>(toUnits(place.x()));
    } else {
        for (std::size_t at = 0; at < length; ++at) {
            const qreal x = line.cursorToX(static_cast<int>(at) + skip) - line.cursorToX(skip);
            prefix[at] = static_cast<std::int32_t>(toUnits(x));
        }
    }
    prefix[length] =
        static_cast<std::int32_t>(toUnits(line.cursorToX(static_cast<int>(text.size())) - line.cursorToX(skip)));
    // Marks placed back over their base must not make a prefix shorter than
    // the one before it: the fit searches them in order.
    for (std::size_t at = 1; at <= length; ++at) prefix[at] = std::max(prefix[at], prefix[at - 1]);
    return prefix;
}

}  // namespace

// Drops this text's own pieces only. The shared caches stay attached and can refill them without a
// new shaping.
void guiRunWidths::clear() {
    runs_.clear();
    prefixesKept_ = 0;
}

guiRunWidths::Shaped& guiRunWidths::shapedRun(const Run& run) {
    // The piece count is rounded up: a run of 600 characters gets 3 pieces, the last with 88. It
    // is set once per start, so a run must keep its end until the next clear.
    auto [entry, fresh] = runs_.try_emplace(run.start);
    if (fresh || entry->second.pieces.empty())
        entry->second.pieces.resize((run.end - run.start + kPieceLength - 1) / kPieceLength);
    return entry->second;
}

std::int64_t guiRunWidths::total(Piece& piece, const Run& run, unsigned index, const QFont& font) {
    if (!piece.prefix.empty()) return piece.prefix.back();
    if (piece.haveTotal) return piece.total;
    const unsigned start = run.start + index * kPieceLength;
    const unsigned length = std::min(kPieceLength, run.end - start);
    // A run of one piece is most often placed whole: its advance alone is one
    // shaping. A longer run breaks inside its pieces, which need the prefixes anyway.
    const bool onePiece = run.end - run.start <= kPieceLength;
    // Past the bound a long run's total is measured as a plain advance too, which adds no prefix
    // entries.
    if (!onePiece && prefixesKept_ < kPrefixesKept) {
        piece.total = prefix(piece, run, index, font).back();
    } else {
        const std::u16string_view characters(reinterpret_cast<const char16_t*>(run.text + start), length);
        const std::optional<std::int64_t> known = caches_ != nullptr ? caches_->advance(font, characters) : std::nullopt;
        if (known) {
            piece.total = *known;
        } else {
            const QString text(reinterpret_cast<const QChar*>(run.text + start), static_cast<qsizetype>(length));
            piece.total = toUnits(QFontMetricsF(font).horizontalAdvance(text));
            if (caches_ != nullptr) caches_->keepAdvance(font, characters, piece.total);
        }
    }
    piece.haveTotal = true;
    return piece.total;
}

// The reference holds until clear: the map doesn't move its entries when it grows, and a run's
// pieces are not resized once made.
const std::vector<std::int32_t>& guiRunWidths::prefix(Piece& piece, const Run& run, unsigned index,
                                                      const QFont& font) {
    if (!piece.prefix.empty()) return piece.prefix;
    const unsigned start = run.start + index * kPieceLength;
    const unsigned length = std::min(kPieceLength, run.end - start);
    const std::u16string_view characters(reinterpret_cast<const char16_t*>(run.text + start), length);
    if (const std::vector<std::int32_t>* known = caches_ != nullptr ? caches_->prefixes(font, characters) : nullptr) {
        // Copied because the shared caches may empty themselves while this piece is still in use.
        piece.prefix = *known;
    } else {
        const QString text(reinterpret_cast<const QChar*>(run.text + start), static_cast<qsizetype>(length));
        piece.prefix = shapePrefixes(text, font);
        if (caches_ != nullptr) caches_->keepPrefixes(font, characters, piece.prefix);
    }
    // A full piece adds 257 entries, one more than its characters.
    prefixesKept_ += piece.prefix.size();
    return piece.prefix;
}

guiRunWidths::Fit guiRunWidths::fit(const Run& run, unsigned from, const QFont& font, std::int64_t room) {
    // The bound is enforced here, before a piece is taken. Clearing inside prefix would destroy
    // the piece that the loop below still refers to.
    if (prefixesKept_ > kPrefixesKept) clear();
    Fit result;
    if (from >= run.end || room < 0) return result;
    Shaped& shaped = shapedRun(run);
    // Fits while its rounded width is within the room.
    const std::int64_t limit = room * 64 + 31;
    std::int64_t used = 0;
    // With a run starting at 0, position 300 lies in piece 1 at offset 44. Later pieces are
    // entered at offset 0.
    unsigned index = (from - run.start) / kPieceLength;
    unsigned offset = from - run.start - index * kPieceLength;
    for (; index < shaped.pieces.size(); ++index, offset = 0) {
        Piece& current = shaped.pieces[index];
        const unsigned start = run.start + index * kPieceLength;
        const unsigned length = std::min(kPieceLength, run.end - start);
        // A piece entered in its middle counts from the offset on, so the advance before it is
        // taken off.
        const std::int64_t rest = offset == 0 ? total(current, run, index, font)
                                              : prefix(current, run, index, font)[length] -
                                                    std::int64_t{prefix(current, run, index, font)[offset]};
        if (used + rest <= limit) {
            used += rest;
            result.count += length - offset;
            continue;
        }
        const std::vector<std::int32_t>& widths = prefix(current, run, index, font);
        // Prefixes count from the piece's start, so base is added to the remaining room. With
        // widths 0, 640, 1280, 1920, offset 1 and room 10, the search for 1311 stops at 1920;
        // index 2 still fits, giving one character of 640 units. The entry at offset itself always
        // passes, since used never exceeds limit.
        const std::int64_t base = widths[offset];
        // The last position whose prefix is still within the room.
        const auto beyond = std::upper_bound(widths.begin() + offset, widths.begin() + length + 1, limit - used + base,
                                             [](std::int64_t value, std::int32_t width) { return value < width; });
        const auto fitting = static_cast<unsigned>(beyond - widths.begin()) - 1;
        used += widths[fitting] - base;
        result.count += fitting - offset;
        break;
    }
    result.width = toPixels(used);
    return result;
}

// A stretch past the run's end is cut there. Position from must not lie before run.start, as the
// difference is unsigned.
int guiRunWidths::width(const Run& run, unsigned from, unsigned count, const QFont& font) {
    if (count == 0 || from >= run.end) return 0;
    if (prefixesKept_ > kPrefixesKept) clear();
    Shaped& shaped = shapedRun(run);
    const unsigned last = std::min(run.end, from + count);
    std::int64_t used = 0;
    for (unsigned index = (from - run.start) / kPieceLength; index < shaped.pieces.size(); ++index) {
        const unsigned start = run.start + index * kPieceLength;
        if (start >= last) break;
        const unsigned length = std::min(kPieceLength, run.end - start);
        // For a run from 0 to 600, 200 characters from 200 take 200 to 256 of piece 0 and 0 to 144
        // of piece 1.
        const unsigned begin = std::max(from, start) - start;
        const unsigned end = std::min(last, start + length) - start;
        Piece& current = shaped.pieces[index];
        if (begin == 0 && end == length) {
            used += total(current, run, index, font);
            continue;
        }
        const std::vector<std::int32_t>& widths = prefix(current, run, index, font);
        used += widths[end] - std::int64_t{widths[begin]};
    }
    return toPixels(used);
}

std::uint64_t guiNewTextStamp() {
    static std::atomic<std::uint64_t> last{0};
    // fetch_add returns the old value, so the first stamp is 1 and 0 stays free. Relaxed order is
    // enough, as only uniqueness matters.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

guiRunWidths& guiTextShaping::widthsFor(const guiTextKey& text, const QFont& font, guiTextCaches* caches) {
    if (stamp_ != text.stamp || !(font_ == font)) {
        widths_.clear();
        stamp_ = text.stamp;
        font_ = font;
    }
    // Set on every call, since the caller may pass other caches, or none, for the same text.
    widths_.share(caches);
    return widths_;
}
