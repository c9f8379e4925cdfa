// Running a compiled program against a subject: greedy backtracking.

#include "runtime/regex/expr.h"

namespace {

// Units an element occupies in the program, its operation included.
std::size_t ElementSize(const unsigned short* element) {
    // Clearing the lowest bit gives a starred element the size of its plain form.
    switch (*element & ~1u) {
        case Expr::opAny: return 1;
        case Expr::opClass:
        case Expr::opNotClass: return 1u + element[1];
        default: return 2;  // a unit, a back-reference or a group bracket
    }
}

// Whether one subject unit matches a single-unit element (opChar, opAny or a
// class), ignoring the star bit.
bool UnitMatches(const unsigned short* element, unsigned short unit) {
    switch (*element & ~1u) {
        case Expr::opChar: return unit == element[1];
        // The 0 unit that ends the subject must fail here, or a starred '.' would run past it.
        case Expr::opAny: return unit != 0;
        case Expr::opClass: return Expr::fIsInCharSet(element + 1, unit, 1);
        case Expr::opNotClass: return Expr::fIsInCharSet(element + 1, unit, 0);
        default: return false;
    }
}

bool GroupClosed(int group, const unsigned short** starts, const unsigned short** ends) {
    // captures are not undone on backtracking, so a stale end may lie before
    // a newer start; such a capture counts as not closed
    return starts[group] != nullptr && ends[group] != nullptr && ends[group] >= starts[group];
}

}  // namespace

bool Expr::fIsInCharSet(const unsigned short* count, unsigned short unit, int inSet) {
    // The end belongs to no class, not even a negated one: [^a] needs a real unit.
    if (unit == 0) return false;
    const unsigned short* members = count + 1;
    const unsigned int member_count = *count - 1u;
    for (unsigned int i = 0; i < member_count; ++i) {
        if (members[i] == unit) return inSet != 0;
    }
    return inSet == 0;
}

bool Expr::CompareParen(int group, const unsigned short* subject, const unsigned short** starts,
                        const unsigned short** ends) {
    if (!GroupClosed(group, starts, ends)) return false;
    for (const unsigned short* captured = starts[group]; captured < ends[group]; ++captured, ++subject) {
        if (*subject == 0 || *subject != *captured) return false;
    }
    return true;
}

// Walks both pointers forward in a loop and calls itself just for the rest after a starred
// element, so the depth is bounded by the number of stars in the program. Captures are written
// into the caller's arrays and stay there after a failed try.
bool Expr::MatchSubset(const unsigned short* subject, const unsigned short* program, const unsigned short** starts,
                       const unsigned short** ends) {
    for (;;) {
        const unsigned short operation = *program;
        switch (operation) {
            case opEnd: return true;
            case opEndAnchor:
                if (*subject != 0) return false;
                program += 1;
                continue;
            case opGroupOpen:
                starts[program[1]] = subject;
                program += 2;
                continue;
            case opGroupClose:
                ends[program[1]] = subject;
                program += 2;
                continue;
            case opChar:
            case opAny:
            case opClass:
            case opNotClass:
                if (!UnitMatches(program, *subject)) return false;
                ++subject;
                program += ElementSize(program);
                continue;
            case opBackref: {
                const int group = program[1];
                if (!CompareParen(group, subject, starts, ends)) return false;
                // With \(ab\)\1 on abab the capture is 2 units long, so this moves from offset 2
                // to the end.
                subject += ends[group] - starts[group];
                program += 2;
                continue;
            }
            case opCharStar:
            case opAnyStar:
            case opClassStar:
            case opNotClassStar: {
                // Takes the longest run, then gives back one unit at a time. For a*ab on aaab the
                // run is 3; the rest fails at the b, then matches from the third a with length 2.
                std::size_t run = 0;
                while (UnitMatches(program, subject[run])) ++run;
                const unsigned short* rest = program + ElementSize(program);
                // Counts from run down to 0 inclusive, where 0 stands for no repetition; testing
                // before the decrement keeps the unsigned length from wrapping inside the loop.
                for (std::size_t length = run + 1; length-- > 0;) {
                    if (MatchSubset(subject + length, rest, starts, ends)) return true;
                }
                return false;
            }
            case opBackrefStar: {
                const int group = program[1];
                // Even zero copies need a closed group, so this fails rather than skipping the
                // element.
                if (!GroupClosed(group, starts, ends)) return false;
                const std::ptrdiff_t length = ends[group] - starts[group];
                const unsigned short* rest = program + 2;
                std::size_t copies = 0;
                // An empty capture would match at the same place for ever; with copies left at 0
                // the rest is tried once.
                if (length > 0) {
                    while (CompareParen(group, subject + copies * static_cast<std::size_t>(length), starts, ends)) {
                        ++copies;
                    }
                }
                for (std::size_t count = copies + 1; count-- > 0;) {
                    if (MatchSubset(subject + count * static_cast<std::size_t>(length), rest, starts, ends)) return true;
                }
                return false;
            }
            default: return false;
        }
    }
}

bool Expr::operator==(const sstring& subject) const {
    // A failed compile leaves an empty program, so its first unit must not be read.
    if (!fValid) return false;
    const unsigned short* starts[kMaxGroups] = {};
    const unsigned short* ends[kMaxGroups] = {};
    const unsigned short* text = subject.getUnicode();
    const unsigned short* program = sProgram.data();
    if (fAnchored) return MatchSubset(text, program, starts, ends);
    // A starred first unit is not handled here, since it may match no units at all and so could
    // succeed at the end too.
    if (program[0] == opChar) {
        // only where the subject holds the program's first unit
        for (const unsigned short* at = text; *at != 0; ++at) {
            if (*at == program[1] && MatchSubset(at, program, starts, ends)) return true;
        }
        return false;
    }
    // The end itself is tried before giving up, so $ or x*$ matches ab there, and an empty subject
    // gets one attempt.
    for (const unsigned short* at = text;; ++at) {
        if (MatchSubset(at, program, starts, ends)) return true;
        if (*at == 0) return false;
    }
}
