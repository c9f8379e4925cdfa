// Compiling a pattern into the program of 16-bit units.

#include <initializer_list>
#include <vector>

#include "runtime/regex/expr.h"

namespace {

constexpr std::size_t kNoElement = static_cast<std::size_t>(-1);

// Collects the units and remembers where the latest starrable element begins, so a later '*' can
// change it in place. Finish moves the units out, so it comes last and once.
class ProgramBuilder {
public:
    // Appends one element when it fits with the closing two units.
    [[nodiscard]] bool Append(const std::vector<unsigned short>& element, bool is_group_bracket) {
        // The 2 keeps room for opEnd and the 0 unit, so elements fill at most 510 of the 512 units
        // and Finish needs no check.
        if (units_.size() + element.size() + 2 > Expr::kProgramUnits) return false;
        // After a group bracket there is nothing to star, so the '*' in \(a\)* matches a literal
        // '*'.
        last_element_ = is_group_bracket ? kNoElement : units_.size();
        units_.insert(units_.end(), element.begin(), element.end());
        return true;
    }
    // A '*': stars the last element, or is an ordinary unit when there is
    // none or it is a group bracket.
    [[nodiscard]] bool Star() {
        if (last_element_ == kNoElement) return Append({Expr::opChar, '*'}, false);
        // Plain element operations are even and their starred forms one higher, so opChar 2
        // becomes opCharStar 3; a second '*' changes nothing.
        units_[last_element_] |= 1;
        return true;
    }
    std::vector<unsigned short> Finish() {
        units_.push_back(Expr::opEnd);
        units_.push_back(0);
        return std::move(units_);
    }

private:
    std::vector<unsigned short> units_;
    std::size_t last_element_ = kNoElement;
};

// Reads the class that opens at pattern[index] ('['), leaving index after its
// ']'. False when the pattern ends inside the class or the class has more
// members than a program can hold.
bool ReadClass(const std::vector<unsigned short>& pattern, std::size_t& index, std::vector<unsigned short>& element) {
    std::size_t at = index + 1;
    const bool negated = at < pattern.size() && pattern[at] == '^';
    if (negated) ++at;
    std::vector<unsigned short> members;
    // A ']' in first place is a member, so []a] holds ']' and 'a'.
    bool first = true;
    for (;;) {
        if (at >= pattern.size()) return false;
        const unsigned short unit = pattern[at];
        if (unit == ']' && !first) break;
        const bool closes_next = at + 1 < pattern.size() && pattern[at + 1] == ']';
        if (unit == '-' && !first && !closes_next && at + 1 < pattern.size() && !members.empty()) {
            // a range: every unit after the preceding member up to the one after '-'
            const unsigned int high = pattern[at + 1];
            // For [a-d] the 'a' is already stored, so this adds b, c and d; [d-a] adds nothing and
            // keeps just d. The counter is wider than a unit, so a range up to 0xFFFF still ends.
            for (unsigned int member = members.back() + 1u; member <= high; ++member) {
                members.push_back(static_cast<unsigned short>(member));
                if (members.size() > Expr::kProgramUnits) return false;
            }
            at += 2;
            first = false;
            continue;
        }
        members.push_back(unit);
        first = false;
        ++at;
    }
    index = at + 1;
    element.clear();
    element.push_back(negated ? Expr::opNotClass : Expr::opClass);
    // The count includes itself: [a-d] becomes 6, 5, a, b, c, d, and ElementSize relies on this.
    element.push_back(static_cast<unsigned short>(members.size() + 1));
    element.insert(element.end(), members.begin(), members.end());
    return true;
}

}  // namespace

// Clears the old result first and stores the new one only after the last check, so a failed return
// leaves an empty program and fValid false.
bool Expr::Compile() {
    sProgram.clear();
    fAnchored = false;
    fValid = false;

    std::vector<unsigned short> pattern(sExpr.getUnicode(), sExpr.getUnicode() + sExpr.getLength());
    // A lone '*' would otherwise be a literal star; as .* it matches every subject.
    if (pattern == std::vector<unsigned short>{'*'}) pattern = {'.', '*'};
    if (pattern.empty()) return false;

    ProgramBuilder builder;
    std::vector<int> open_groups;
    int groups_opened = 0;
    std::size_t index = 0;
    bool anchored = false;
    // Further on in the pattern, '^' is an ordinary unit.
    if (pattern[0] == '^') {
        anchored = true;
        index = 1;
    }
    while (index < pattern.size()) {
        const unsigned short unit = pattern[index];
        bool fits = true;
        if (unit == '*') {
            fits = builder.Star();
            ++index;
        } else if (unit == '$' && index + 1 == pattern.size()) {
            // No '*' can follow, as this is the last unit; starring 0xFFFE would turn it into
            // opEnd.
            fits = builder.Append({opEndAnchor}, false);
            ++index;
        } else if (unit == '.') {
            fits = builder.Append({opAny}, false);
            ++index;
        } else if (unit == '[') {
            std::vector<unsigned short> element;
            std::size_t after = index;
            if (!ReadClass(pattern, after, element)) return false;
            fits = builder.Append(element, false);
            index = after;
        } else if (unit == '\\') {
            // a lone '\' at the end has nothing to make ordinary
            if (index + 1 == pattern.size()) return false;
            const unsigned short next = pattern[index + 1];
            if (next == '(') {
                if (groups_opened == kMaxGroups) return false;
                fits = builder.Append({opGroupOpen, static_cast<unsigned short>(groups_opened)}, true);
                open_groups.push_back(groups_opened++);
            } else if (next == ')') {
                if (open_groups.empty()) return false;
                // The innermost open group closes first: in \(a\(b\)\) group 1 closes before group
                // 0.
                fits = builder.Append({opGroupClose, static_cast<unsigned short>(open_groups.back())}, true);
                open_groups.pop_back();
            } else if (next >= '1' && next <= '9') {
                // \1 is stored as group 0. A reference to a group that is not closed compiles, but
                // fails when matched.
                fits = builder.Append({opBackref, static_cast<unsigned short>(next - '1')}, false);
            } else {
                fits = builder.Append({opChar, next}, false);
            }
            index += 2;
        } else {
            fits = builder.Append({opChar, unit}, false);
            ++index;
        }
        if (!fits) return false;
    }
    if (!open_groups.empty()) return false;

    // As an example, a*b is now 3, a, 2, b, 0xFFFF, 0.
    sProgram = builder.Finish();
    fAnchored = anchored;
    fValid = true;
    return true;
}
