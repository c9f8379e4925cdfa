// The entry points of registry.so: two classes, matched exactly.
#include <iterator>

#include "admin/components/frame/plugin_entry.h"
#include "admin/components/registry/component_oswindows.h"
#include "admin/components/registry/component_registry.h"

namespace {

// The two lists are parallel: a class name and its configure function share an index, and a
// nullptr ends both.
const char* const kClassNames[] = {"Registry", "OSWindows", nullptr};
const ComponentConfigureFunc kConfigure[] = {&Registry_ConfigClass, &OSWin_ConfigClass, nullptr};
// This compares lengths only; entries in a different order would still compile.
static_assert(std::size(kClassNames) == std::size(kConfigure), "one configure entry per class name");

const ComponentClassTable kRegistryClasses{kClassNames, kConfigure, ClassNameMatch::Exact};

}  // namespace

REZ_SLIM_COMPONENT_PLUGIN(kRegistryClasses)
