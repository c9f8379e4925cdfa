/*
 * Reads names and attributes from the package's markup tree for the other steps and throws
 * deruError where the structure is wrong. Attributes are fetched by index from 0 until getAttr
 * gives null, which marks the end of the list. MustBeSimpleTag accepts a null section and reports
 * it; the other functions need a real one.
 */
#include "admin/platform/package/radiz_markup.h"

#include "runtime/core/deru_error.h"
#include "runtime/markup/ml_section.h"

namespace {

[[noreturn]] void Fail(const sstring& message) { throw deruError(0, message); }

constexpr int kWrongSectionKind = 22;

}  // namespace

void MustBeSimpleTag(mlSection* section, const char* name) {
    // The order matters: the pointer is tested before it is used, and the section must be a tag
    // before its type and name are asked for.
    if (section == nullptr) Fail(sstring("Invalid child when looking for: ") + name);
    if (!section->isTag()) Fail(sstring("Child not tag when looking for: ") + name);
    if (section->getType() != kOrdinaryTag) Fail(sstring("Child tag not default when looking for: ") + name);
    const sstring found = section->getName();
    if (found != name) Fail(sstring("Child found tag: ") + found + " instead of " + name);
}

sstring RequireTagName(mlSection* section) {
    if (!section->isTag()) deruError_Raise(kWrongSectionKind);
    return section->getName();
}

RadizAttributeMap ParseAttrs(mlSection* section) {
    RadizAttributeMap attributes;
    for (unsigned int i = 0;; ++i) {
        const auto* attribute = section->getAttr(i);
        if (attribute == nullptr) return attributes;
        // emplace keeps the first value and reports false for a name already there, which is how a
        // repeat is noticed.
        if (!attributes.emplace(attribute->getLHS(), attribute->getRHS()).second) {
            Fail(sstring("Duplicate attribute tag: ") + attribute->getLHS());
        }
    }
}

// On false, value keeps its former content. Unlike in ParseAttrs, a repeated name is no error
// here: the first one wins.
bool FirstAttribute(mlSection* section, const char* name, sstring& value) {
    for (unsigned int i = 0;; ++i) {
        const auto* attribute = section->getAttr(i);
        if (attribute == nullptr) return false;
        if (attribute->getLHS() == name) {
            value = attribute->getRHS();
            return true;
        }
    }
}

std::vector<sstring> parseAttrVec(mlSection* section) {
    std::vector<sstring> words;
    for (unsigned int i = 0;; ++i) {
        const auto* attribute = section->getAttr(i);
        if (attribute == nullptr) return words;
        sstring word = attribute->getLHS();
        // An attribute a with value 1 becomes "a=1"; one with an empty value becomes just "a", the
        // same as one with no value.
        if (attribute->getRHS().getLength() > 0) word = word + "=" + attribute->getRHS();
        words.push_back(word);
    }
}
