#pragma once
// guiRunWidths: the widths of a text element's runs (the characters between two
// inline codes), each run shaped once in its font and its prefix widths read
// from that shaping, so that fitting a line at any width measures nothing anew.
//
// A run is shaped in pieces of a fixed length from its start: a line measures
// only the pieces it reaches, however long the run, and every piece stays far
// below the width at which the toolkit's advances overflow. Kerning across a
// piece boundary is lost, as between two runs.
#include <QFont>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "runtime/text/sstring.h"

class guiTextCaches;

class guiRunWidths {
public:
    // Where a run lies in the text; the font at a text position follows from
    // the codes before it, so a run is known by its start alone.
    struct Run {
        const unsigned short* text = nullptr;
        unsigned start = 0;
        unsigned end = 0;
    };
    struct Fit {
        unsigned count = 0;  // characters from the asked position that fit
        int width = 0;       // their width in whole pixels
    };

    // Forgets every run: the text or the font it starts in changed.
    void clear();
    // The page's shaped pieces to take from and add to; null: shape alone.
    void share(guiTextCaches* caches) { caches_ = caches; }
    // How many characters of the run from `from` fit in `room` pixels (0 when
    // not even one does), and their width.
    Fit fit(const Run& run, unsigned from, const QFont& font, std::int64_t room);
    // The width in whole pixels of the characters [from, from + count) of the run.
    int width(const Run& run, unsigned from, unsigned count, const QFont& font);

    static constexpr unsigned kPieceLength = 256;

private:
    // Widths in 64ths of a pixel, the toolkit's own unit.
    struct Piece {
        bool haveTotal = false;
        std::int64_t total = 0;
        // prefix[i]: the advance of the piece's first i characters; empty until
        // a line breaks inside the piece.
        std::vector<std::int32_t> prefix;
    };
    struct Shaped {
        std::vector<Piece> pieces;
    };

    Shaped& shapedRun(const Run& run);
    // The advance of the whole piece, and of each of its prefixes.
    std::int64_t total(Piece& piece, const Run& run, unsigned index, const QFont& font);
    const std::vector<std::int32_t>& prefix(Piece& piece, const Run& run, unsigned index, const QFont& font);

    std::unordered_map<unsigned, Shaped> runs_;
    guiTextCaches* caches_ = nullptr;
    // Prefix entries kept; past the bound the runs are shaped anew.
    std::size_t prefixesKept_ = 0;
    static constexpr std::size_t kPrefixesKept = std::size_t{4} << 20;
};

// A text as the caches of its drawing know it. Its stamp is new whenever the
// text may have changed: the layout asks every text again and again at each
// width, and one number compares where the whole text did (a page of
// thousands of texts spent an eighth of a relayout comparing them).
struct guiTextKey {
    const sstring& text;
    std::uint64_t stamp;
};

// A stamp no text had before; 0 is none.
std::uint64_t guiNewTextStamp();

// The run widths of one text in the font it starts in, kept while both stay.
class guiTextShaping {
public:
    // The widths for the text in the font; those of another text or font are
    // forgotten first.
    guiRunWidths& widthsFor(const guiTextKey& text, const QFont& font, guiTextCaches* caches);

private:
    std::uint64_t stamp_ = 0;
    QFont font_;
    guiRunWidths widths_;
};
