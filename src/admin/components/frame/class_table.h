#pragma once
// The classes a component plug-in provides: the NULL-terminated class name list
// that GetCompNames hands to the host, and the configure function of each class.

class ScriptClass;

// Fills the host's description of one class (methods, constructor, handlers).
using ComponentConfigureFunc = bool (*)(ScriptClass* scriptClass);

// How ConfigCompClass matches the host's class name against the list.
enum class ClassNameMatch { Exact, IgnoreCase };

struct ComponentClassTable {
    // The class names in their fixed order, ended by NULL. Owned by the plug-in,
    // never freed: the host copies what it needs.
    const char* const* names;
    // One entry per name, in the same order; NULL for a class this build of the
    // plug-in does not provide yet (configuring it then fails).
    const ComponentConfigureFunc* configure;
    ClassNameMatch match;
};

// The list as the GetCompNames export returns it; nothing is allocated.
char** ComponentFrame_GetCompNames(const ComponentClassTable& table);

// Configures the first class of the list whose name matches; false when none does,
// when that class has no configure function or when configuring it fails.
[[nodiscard]] bool ComponentFrame_ConfigClass(const ComponentClassTable& table, const char* className,
                                              ScriptClass* scriptClass);
