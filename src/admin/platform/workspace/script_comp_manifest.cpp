/*
 * Reads the declarations of a script component and prepares the text that defines its class.
 * Property words are sorted into a manifest of method lists, value lists and special function
 * names, which the class code later binds. The remaining helpers read a line number from the
 * header tags, check names and build the constructor function's source. They keep no state, and
 * bad input yields a default, a clamped number, false or an empty optional instead of an exception
 * raised here.
 */
#include "admin/platform/workspace/script_comp_manifest.h"

#include "admin/platform/engine/text_bridge.h"

#include <climits>

namespace {
enum class Kind { None, Method, Value };
enum class Scope { None, Instance, Class };

// The special function the word names, NULL for other words.
sstring* SpecialFunction(ScriptCompManifest& manifest, const std::u16string& word) {
    // Returns the address of a manifest field, so the caller can store the property's name there.
    // Words are compared exactly, in upper case.
    if (word == u"CONSTRUCTOR") return &manifest.constructorName;
    if (word == u"ADDPROPERTYMETHOD") return &manifest.addPropName;
    if (word == u"GETPROPERTYMETHOD") return &manifest.getPropName;
    if (word == u"SETPROPERTYMETHOD") return &manifest.setPropName;
    if (word == u"DELPROPERTYMETHOD") return &manifest.delPropName;
    return nullptr;
}

// Both a kind and a scope are needed. A property marked METHOD without INSTANCE or CLASS gets NULL
// here and ends up in no list.
std::vector<sstring>* ListFor(ScriptCompManifest& manifest, Kind kind, Scope scope) {
    if (kind == Kind::Method && scope == Scope::Instance) return &manifest.instanceMethods;
    if (kind == Kind::Method && scope == Scope::Class) return &manifest.classMethods;
    if (kind == Kind::Value && scope == Scope::Instance) return &manifest.instanceValues;
    if (kind == Kind::Value && scope == Scope::Class) return &manifest.classValues;
    return nullptr;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'; }
}  // namespace

ScriptCompManifest ParseComponentData(const RadizPropertyList& properties) {
    ScriptCompManifest manifest;
    for (const auto& [name, words] : properties) {
        Kind kind = Kind::None;
        Scope scope = Scope::None;
        sstring* special = nullptr;
        // Word order does not matter, and a later word replaces an earlier one of the same sort:
        // METHOD CLASS and CLASS METHOD both select classMethods. A special word ends the scan and
        // overrides what was collected. If two properties carry the same special word, the later
        // one is kept.
        for (const sstring& word_text : words) {
            std::u16string word = ToUtf16(word_text);
            special = SpecialFunction(manifest, word);
            if (special != nullptr) break;
            if (word == u"METHOD") kind = Kind::Method;
            else if (word == u"VALUE") kind = Kind::Value;
            else if (word == u"INSTANCE") scope = Scope::Instance;
            else if (word == u"CLASS") scope = Scope::Class;
        }
        if (special != nullptr) {
            *special = name;
            continue;
        }
        if (std::vector<sstring>* list = ListFor(manifest, kind, scope)) list->push_back(name);
    }
    return manifest;
}

// Skips leading white space, takes one optional sign and stops at the first non-digit: " -12abc"
// gives -12, while empty text or "abc" gives 0.
int ParseLeadingInteger(const std::u16string& text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // The cap is one above INT_MAX, so that -2147483648 still comes out exactly, while a
        // positive 2147483648 is clamped to 2147483647 below. Holding the value there also keeps
        // the next multiplication by ten well inside long long.
        value = value * 10 + (text[i] - u'0');
        // Saturate rather than wrap on absurd tags.
        if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int ParseFirstLineNumber(const RadizHeaderMap& tags) {
    auto found = tags.find(sstring("FIRSTLINENUMBEROFCODE"));
    // A missing tag gives 0, the same result as a tag that does not start with a number.
    if (found == tags.end()) return 0;
    return ParseLeadingInteger(ToUtf16(found->second));
}

// Non-ASCII units that the script grammar reads as white space, line ends or
// controls: never part of a name we put into script text.
bool IsNonAsciiSeparator(char16_t c) {
    return (c >= 0x80 && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Digits are accepted after the first position, so "a1" passes and "1a" does not. Other ASCII
// characters, including quotes, backslashes and line breaks, are refused, which
// BuildClassConstructorText relies on.
bool IsScriptIdentifier(const std::u16string& name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$' ||
                      (c > 0x7F && !IsNonAsciiSeparator(c));
        bool digit = c >= u'0' && c <= u'9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

// The name is pasted without escaping, both as code and inside string literals, so the identifier
// test has to come first. For Foo the body calls rez_ConstructObject(this, "Foo",
// Foo.arguments.length, Foo.arguments), which passes on whatever new Foo was given, and then gives
// the instance its own toString.
std::optional<sstring> BuildClassConstructorText(const sstring& className) {
    if (!IsScriptIdentifier(ToUtf16(className))) return std::nullopt;
    const sstring& c = className;
    return sstring("function ") + c + "()\n" + "{\n" + "rez_ConstructObject(this, \"" + c + "\", " + c +
           ".arguments.length, " + c + ".arguments);\n" + "this.toString = function() { return \"[script object " +
           c + "]\"};\n" + "}\n";
}

// The match is case-sensitive and may fall anywhere in the name.
bool IsValidScriptCompFilename(const sstring& name) {
    return ToUtf16(name).find(u".radiz") != std::u16string::npos;
}
