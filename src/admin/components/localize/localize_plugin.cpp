// The entry points of localize.so: one class, matched exactly.
#include <iterator>

#include "admin/components/frame/plugin_entry.h"
#include "admin/components/localize/component_localize.h"

namespace {

// Entries pair up by index and the null ends each list, since the table receives no length; a new
// class needs an entry in both, before the null.
const char* const kClassNames[] = {"Localize", nullptr};
const ComponentConfigureFunc kConfigure[] = {&Localize_ConfigClass, nullptr};
static_assert(std::size(kClassNames) == std::size(kConfigure), "one configure entry per class name");

const ComponentClassTable kLocalizeClasses{kClassNames, kConfigure, ClassNameMatch::Exact};

}  // namespace

REZ_SLIM_COMPONENT_PLUGIN(kLocalizeClasses)
