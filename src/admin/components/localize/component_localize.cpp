#include "admin/components/localize/component_localize.h"

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "admin/components/frame/method_guard.h"
#include "admin/components/frame/method_table.h"
#include "rez/script_interfaces.h"
#include "runtime/text/locales.h"
#include "runtime/text/sstring.h"

namespace {

constexpr const char* kFallbackName = "en_US";
// Room for the name and its terminating zero in a LOCALE record.
constexpr std::size_t kLongestName = sizeof(LOCALE::name) - 1;

void ReturnName(const LOCALE* locale, ScriptValue& result) {
    char name[50] = {};
    if (locale == nullptr)
        std::strcpy(name, kFallbackName);
    else
        Locale_ToString(locale, name);
    result.SetAsString(sstring(name));
}

void GetLocale(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    ReturnName(Locale_GetDefault(), result);
}

void GetSystemLocale(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    ReturnName(Locale_GetFromSystem(), result);
}

void SetLocale(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    if (args.size() < 1 || args[0] == nullptr || !args[0]->IsString()) return;
    bool error = false;
    const sstring requested = args[0]->GetAsString(nullptr, &error);
    if (error) return;
    const char* name = requested.c_str();
    // A longer name would be cut into some other locale's name: refused instead.
    if (name == nullptr || std::strlen(name) > kLongestName) return;
    LOCALE* locale = Locale_Create(name);
    if (locale == nullptr) return;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(locale);  // kept for the life of the process, on purpose
#endif
    // The record now belongs to the runtime library as the default. The one it
    // replaces is not freed: strings made under it may still point at it.
    (void)Locale_SetDefault(locale);
    result.SetAsBool(true);
}

void NeutralFallbackName(ScriptValue& result) { result.SetAsString(sstring(kFallbackName)); }
void NeutralFalse(ScriptValue& result) { result.SetAsBool(false); }

const ComponentMethod kLocalizeMethods[] = {
    {"getLocale", &GuardedMethod<&GetLocale, &NeutralFallbackName>, MethodScope::Static},
    {"getSystemLocale", &GuardedMethod<&GetSystemLocale, &NeutralFallbackName>, MethodScope::Static},
    {"setLocale", &GuardedMethod<&SetLocale, &NeutralFalse>, MethodScope::Static},
};

}  // namespace

bool Localize_ConfigClass(ScriptClass* scriptClass) { return ComponentFrame_AddMethods(scriptClass, kLocalizeMethods); }
