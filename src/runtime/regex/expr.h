#pragma once
// Expr: a small regular expression over UTF-16 text in a basic syntax: '^' and
// '$' anchors, '.', bracket classes, '*', groups \( \) and back-references
// \1 to \9. The pattern is compiled once into a program of 16-bit units and
// matched many times; a match is a search anywhere in the subject unless the
// pattern begins with '^'. Comparison is exact, unit by unit.
//
// A pattern that fails to compile (or is empty) matches nothing; setExpr and
// isValid report the failure.

#include <vector>

#include "runtime/text/sstring.h"

class Expr {
public:
    // Operation units of the compiled program; a starred element is its
    // operation with the lowest bit set.
    enum Operation : unsigned short {
        opChar = 2,
        opCharStar = 3,
        opAny = 4,
        opAnyStar = 5,
        opClass = 6,
        opClassStar = 7,
        opNotClass = 8,
        opNotClassStar = 9,
        opBackref = 10,
        opBackrefStar = 11,
        opGroupOpen = 0xFFFC,
        opGroupClose = 0xFFFD,
        opEndAnchor = 0xFFFE,
        opEnd = 0xFFFF,
    };
    static constexpr unsigned int kProgramUnits = 512;
    static constexpr int kMaxGroups = 9;

    Expr();
    Expr(const sstring& pattern);  // NOLINT: converting, as callers write Expr e = text

    // Stores the pattern and compiles it; true when it compiled.
    bool setExpr(const sstring& pattern);
    Expr& operator=(const sstring& pattern);
    sstring getExpr() const { return sExpr; }
    // False after a pattern that failed to compile, or an empty one.
    bool isValid() const { return fValid; }

    // True when the program matches somewhere in the subject.
    bool operator==(const sstring& subject) const;
    bool operator!=(const sstring& subject) const { return !(*this == subject); }

    static bool Matches(const sstring& pattern, const sstring& subject);

    // Builds the program from the stored pattern; true on success.
    bool Compile();
    // One attempt: runs the program from a terminated subject position.
    static bool MatchSubset(const unsigned short* subject, const unsigned short* program,
                            const unsigned short** starts, const unsigned short** ends);
    // True when the subject at the position begins with the group's capture.
    static bool CompareParen(int group, const unsigned short* subject, const unsigned short** starts,
                             const unsigned short** ends);
    // Class test: false for the end of the subject; inSet when the unit is a
    // member listed after the count unit, else !inSet.
    static bool fIsInCharSet(const unsigned short* count, unsigned short unit, int inSet);

    // The compiled program, for tests: operation units and operands, closed by
    // opEnd and a 0 unit; empty when the pattern did not compile.
    const std::vector<unsigned short>& program() const { return sProgram; }
    bool anchored() const { return fAnchored; }

private:
    bool fAnchored = false;
    // Held as plain units rather than as text: operands such as group 0 are 0
    // units, which a string copy would cut off.
    std::vector<unsigned short> sProgram;
    sstring sExpr;
    bool fValid = false;
};
