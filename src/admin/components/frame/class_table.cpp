/*
 * Finds a class by name in a plug-in's table and runs the configure function at the same index, so
 * names and configure must stay in step.
 */
#include "admin/components/frame/class_table.h"

#include "runtime/text/char_strings.h"

namespace {

bool NameMatches(ClassNameMatch match, const char* listed, const char* asked) {
    const auto* left = reinterpret_cast<const unsigned char*>(listed);
    const auto* right = reinterpret_cast<const unsigned char*>(asked);
    // Both comparisons take unsigned characters and give 0 for equal names, hence the casts.
    return (match == ClassNameMatch::Exact ? strcmp8(left, right) : stricmp8(left, right)) == 0;
}

}  // namespace

char** ComponentFrame_GetCompNames(const ComponentClassTable& table) {
    // The host's entry point type is char**; it only reads the list.
    return const_cast<char**>(table.names);
}

bool ComponentFrame_ConfigClass(const ComponentClassTable& table, const char* className, ScriptClass* scriptClass) {
    if (className == nullptr || scriptClass == nullptr || table.names == nullptr) return false;
    for (int index = 0; table.names[index] != nullptr; ++index) {
        if (!NameMatches(table.match, table.names[index], className)) continue;
        ComponentConfigureFunc configure = table.configure ? table.configure[index] : nullptr;
        // The first match decides: with a NULL configure function the answer is false, and later
        // entries are not tried.
        return configure != nullptr && configure(scriptClass);
    }
    return false;
}
