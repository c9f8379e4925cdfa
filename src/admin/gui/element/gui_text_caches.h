#pragma once
// guiTextCaches: what the texts of one page share of their drawing, kept by
// the page root and emptied when the page is read anew.
//
// - Fonts: a text's walk derives a font at every change of bold, italic,
//   underline or font code, and a QFont made anew looks its engine up in the
//   toolkit's font database at its first use (a page of 2,000 paragraphs made
//   35,000 of them). Here each derived font is made once and shared, so its
//   engine is looked up once.
// - Shaped widths: the advance, and the prefix advances, of a piece of text in
//   a font. Shaping is a function of the font and the characters alone, so a
//   run that repeats (a word, a label, a phrase that every line of a log
//   holds) is shaped once for the page, and every text gets the widths that
//   shaping its own copy would give. Only whole pieces are kept, up to a bound.
// - Line metrics: a run's walk needs its font's line spacing, ascent and
//   descent after every font change, and QFontMetrics, made and asked anew,
//   looks the font's engine up each time; each derived font's are read once.
#include <QFont>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What a line needs of a font's metrics.
struct guiLineMetrics {
    int lineSpacing = 0;
    int ascent = 0;
    int descent = 0;
};

class guiTextCaches {
public:
    // base with weight, italics and underline set as guiTextWalk sets them;
    // metrics, when asked for, gets its line metrics as QFontMetrics gives them.
    const QFont& styled(const QFont& base, bool bold, bool italic, bool underline,
                        guiLineMetrics* metrics = nullptr);
    // The page font of the family and point size, its pixel size normalized.
    const QFont& sized(const QString& family, int size);

    // The piece's advance (64ths of a pixel) and prefix advances in the font,
    // when some text of the page had them shaped.
    std::optional<std::int64_t> advance(const QFont& font, std::u16string_view piece);
    void keepAdvance(const QFont& font, std::u16string_view piece, std::int64_t advance);
    const std::vector<std::int32_t>* prefixes(const QFont& font, std::u16string_view piece);
    void keepPrefixes(const QFont& font, std::u16string_view piece, const std::vector<std::int32_t>& prefixes);

    void clear();

    // Bounds: past them everything is forgotten and made again on demand.
    static constexpr std::size_t kFontsKept = 256;
    static constexpr std::size_t kUnitsKept = std::size_t{2} << 20;

private:
    struct Styled {
        QFont base;
        unsigned flags;
        QFont font;
        guiLineMetrics metrics;
    };
    struct Sized {
        QString family;
        int size;
        QFont font;
    };
    struct Shaped {
        std::optional<std::int64_t> advance;
        std::vector<std::int32_t> prefixes;
    };

    // The font's number among those whose pieces are kept: equal fonts share one.
    char16_t fontNumber(const QFont& font);
    std::u16string& keyFor(const QFont& font, std::u16string_view piece);
    Shaped* find(const QFont& font, std::u16string_view piece);
    Shaped& entry(const QFont& font, std::u16string_view piece);

    std::vector<Styled> styled_;
    std::vector<Sized> sized_;
    std::vector<QFont> shapedFonts_;
    std::unordered_map<std::u16string, Shaped> shaped_;
    std::size_t unitsKept_ = 0;
    std::u16string key_;  // scratch for look-ups
};
