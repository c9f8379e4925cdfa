/*
 * Keeps derived fonts, page fonts and shaped widths, each looked up first and made or added on a
 * miss. Shaped widths are found by a string key of font number and characters, so the font list
 * and the width map depend on each other. A full store is emptied whole rather than entry by
 * entry. References and pointers handed out therefore last only until a later call adds to or
 * empties their store.
 */
#include "admin/gui/element/gui_text_caches.h"

#include <QFontMetrics>

#include "admin/gui/qt_bridge.h"

namespace {

// Equal as the toolkit compares fonts, and resolved against others alike.
bool sameFont(const QFont& left, const QFont& right) {
    return left == right && left.resolveMask() == right.resolveMask();
}

}  // namespace

const QFont& guiTextCaches::styled(const QFont& base, bool bold, bool italic, bool underline,
                                   guiLineMetrics* metrics) {
    // One bit per style, so bold with underline is 5 and equal styles compare as one number.
    const unsigned flags = (bold ? 1u : 0u) | (italic ? 2u : 0u) | (underline ? 4u : 0u);
    for (const Styled& known : styled_)
        if (known.flags == flags && sameFont(known.base, base)) {
            if (metrics != nullptr) *metrics = known.metrics;
            return known.font;
        }
    if (styled_.size() >= kFontsKept) styled_.clear();
    QFont font = base;
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(italic);
    font.setUnderline(underline);
    const QFontMetrics measured(font);
    styled_.push_back(Styled{base, flags, font, {measured.lineSpacing(), measured.ascent(), measured.descent()}});
    if (metrics != nullptr) *metrics = styled_.back().metrics;
    return styled_.back().font;
}

const QFont& guiTextCaches::sized(const QString& family, int size) {
    for (const Sized& known : sized_)
        if (known.size == size && known.family == family) return known.font;
    if (sized_.size() >= kFontsKept) sized_.clear();
    QFont font(family, size, QFont::Normal, false);
    normalizeFontHeight(font, size);
    sized_.push_back(Sized{family, size, font});
    return sized_.back().font;
}

char16_t guiTextCaches::fontNumber(const QFont& font) {
    for (std::size_t i = 0; i < shapedFonts_.size(); ++i)
        if (sameFont(shapedFonts_[i], font)) return static_cast<char16_t>(i);
    // Numbers are indexes into shapedFonts_, so the widths must go with the fonts; an old key
    // starting with 0 would otherwise match the next font given number 0.
    if (shapedFonts_.size() >= kFontsKept) {
        shaped_.clear();
        shapedFonts_.clear();
        unitsKept_ = 0;
    }
    shapedFonts_.push_back(font);
    return static_cast<char16_t>(shapedFonts_.size() - 1);
}

std::u16string& guiTextCaches::keyFor(const QFont& font, std::u16string_view piece) {
    // Font 3 with "ab" makes a key of three units. The string is reused, so the result holds until
    // the next call.
    key_.assign(1, fontNumber(font));
    key_.append(piece);
    return key_;
}

guiTextCaches::Shaped* guiTextCaches::find(const QFont& font, std::u16string_view piece) {
    const auto found = shaped_.find(keyFor(font, piece));
    return found != shaped_.end() ? &found->second : nullptr;
}

guiTextCaches::Shaped& guiTextCaches::entry(const QFont& font, std::u16string_view piece) {
    // Emptied before the insertion, so the returned entry is alive for the caller to fill.
    if (unitsKept_ > kUnitsKept) {
        shaped_.clear();
        unitsKept_ = 0;
    }
    auto [place, fresh] = shaped_.try_emplace(keyFor(font, piece));
    // Counted after keyFor has run, because numbering a new font may itself reset the count.
    if (fresh) unitsKept_ += piece.size() + 1;
    return place->second;
}

std::optional<std::int64_t> guiTextCaches::advance(const QFont& font, std::u16string_view piece) {
    const Shaped* known = find(font, piece);
    // An entry may hold prefixes alone; its advance is then still unset and reads as unknown.
    return known != nullptr ? known->advance : std::nullopt;
}

void guiTextCaches::keepAdvance(const QFont& font, std::u16string_view piece, std::int64_t advance) {
    entry(font, piece).advance = advance;
}

const std::vector<std::int32_t>* guiTextCaches::prefixes(const QFont& font, std::u16string_view piece) {
    const Shaped* known = find(font, piece);
    return known != nullptr && !known->prefixes.empty() ? &known->prefixes : nullptr;
}

void guiTextCaches::keepPrefixes(const QFont& font, std::u16string_view piece,
                                 const std::vector<std::int32_t>& prefixes) {
    Shaped& shaped = entry(font, piece);
    // Counted on the first filling only. A piece of 5 characters costs 6 units for its key and 6
    // for its prefixes.
    if (shaped.prefixes.empty()) unitsKept_ += prefixes.size();
    shaped.prefixes = prefixes;
}

void guiTextCaches::clear() {
    styled_.clear();
    sized_.clear();
    shaped_.clear();
    shapedFonts_.clear();
    unitsKept_ = 0;
}
