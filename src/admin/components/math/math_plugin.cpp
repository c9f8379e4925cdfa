// The entry points of math.so: the one class "Math", configured by exact name.
#include "admin/components/frame/plugin_entry.h"
#include "admin/components/math/component_math.h"

namespace {

const char* const kClassNames[] = {"Math", nullptr};
const ComponentConfigureFunc kConfigure[] = {&Math_ConfigClass, nullptr};
const ComponentClassTable kMathClasses{kClassNames, kConfigure, ClassNameMatch::Exact};

}  // namespace

REZ_SLIM_COMPONENT_PLUGIN(kMathClasses)
