// The entry points of osunix.so: the one class "OSUnix", configured by exact name.
#include "admin/components/frame/plugin_entry.h"
#include "admin/components/osunix/component_osunix.h"

namespace {

const char* const kClassNames[] = {"OSUnix", nullptr};
const ComponentConfigureFunc kConfigure[] = {&OSUnix_ConfigClass, nullptr};
const ComponentClassTable kOSUnixClasses{kClassNames, kConfigure, ClassNameMatch::Exact};

}  // namespace

REZ_SLIM_COMPONENT_PLUGIN(kOSUnixClasses)
