/*
 * Checks a package's header tags one rule after another and throws at the first that is broken.
 * Tags are read through TagText, which turns a missing tag into empty text, so each rule needs to
 * handle only wrong values. What comes back is the pair of flags read on the way.
 */
#include "admin/platform/package/radiz_header.h"

#include "runtime/core/deru_error.h"

namespace {

// Versions sort as text, so "0.10" is older than "0.6".
const char* const OLDESTCOMPILERSUPPORTED = "0.6";

[[noreturn]] void Fail(const sstring& message) { throw deruError(0, message); }

sstring TagText(const RadizHeaderMap& header, const char* name) {
    const auto found = header.find(sstring(name));
    return found == header.end() ? sstring() : found->second;
}

// There is no default: a missing tag reads as empty text and fails like any other value that is
// neither TRUE nor FALSE.
bool MustBeBool(const RadizHeaderMap& header, const char* name) {
    const sstring value = TagText(header, name);
    if (value == "TRUE") return true;
    if (value == "FALSE") return false;
    Fail(sstring("invalid ") + name + " tag");
}

}  // namespace

RadizHeaderFlags CheckHeaderRules(const RadizHeaderMap& header, const sstring& csum) {
    // Checked before any tag is interpreted, so altered tags are reported as a mismatch and not as
    // a broken rule.
    if (csum.getLength() > 0 && CSumMsstring(header) != csum) Fail(sstring("Header Checksum mismatch"));

    RadizHeaderFlags flags;
    flags.enforceVersion = MustBeBool(header, "ENFORCEVERSION");
    flags.release = MustBeBool(header, "RELEASE");

    const sstring encoding = TagText(header, "DATAENCODING");
    if (encoding != "base64") Fail(sstring("base64 is the only encoding supported (not: ") + encoding + ")");

    const sstring version = TagText(header, "COMPILERVERSION");
    if (!version) {
        // Both paths throw; a COMPILER tag only changes which message explains the missing
        // version.
        if (TagText(header, "COMPILER").getLength() > 0) Fail(sstring("Old radiz format no longer supported."));
        Fail(sstring("Format error: No compiler version specified!"));
    }
    if (version < sstring(OLDESTCOMPILERSUPPORTED)) Fail(sstring("Code is from too old of a compiler to load."));

    if (TagText(header, "TYPE") != "object") Fail(sstring("only object files are currently supported."));

    const sstring name = TagText(header, "COMPONENTID");
    if (!name) Fail(sstring("Invalid component name: ") + name);
    return flags;
}
