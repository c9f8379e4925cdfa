#pragma once
// What a script component takes from its package besides the code: the names
// its property list exports (by kind and scope) and the five special function
// names, the first line number of its code, and the text that defines its class
// in an including scope.

#include "admin/platform/package/radiz.h"
#include "runtime/text/sstring.h"

#include <optional>
#include <string>
#include <vector>

struct ScriptCompManifest {
    sstring constructorName;
    sstring addPropName;
    sstring getPropName;
    sstring setPropName;
    sstring delPropName;
    std::vector<sstring> instanceMethods;
    std::vector<sstring> classMethods;
    std::vector<sstring> instanceValues;
    std::vector<sstring> classValues;
};

// Words are compared whole and with case; the first special-function word makes
// the entry name that function and puts it in no list; otherwise the last kind
// word ("METHOD", "VALUE") and scope word ("INSTANCE", "CLASS") choose the list.
// An entry without a kind or without a scope enters no list.
ScriptCompManifest ParseComponentData(const RadizPropertyList& properties);

// The tag "FIRSTLINENUMBEROFCODE" as a decimal integer: leading white space, an
// optional sign and the leading digits count; 0 when missing or without digits.
int ParseFirstLineNumber(const RadizHeaderMap& tags);
int ParseLeadingInteger(const std::u16string& text);

// True for names a script can use as an identifier (letters, '_', '$', digits
// after the first character, any non-ASCII character).
bool IsScriptIdentifier(const std::u16string& name);

// The five-line class constructor text for the class name; nothing when the name
// is no identifier, because the name comes from a package and is put into text
// that runs.
std::optional<sstring> BuildClassConstructorText(const sstring& className);

// True when ".radiz" occurs anywhere in the name (case-sensitive).
bool IsValidScriptCompFilename(const sstring& name);
