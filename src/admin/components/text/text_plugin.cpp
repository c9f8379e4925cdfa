// The entry points of text.so: the one class "Text", its name compared without
// regard to case. A full build with its own memory manager.
#include "admin/components/frame/plugin_entry.h"
#include "admin/components/text/component_text.h"

namespace {

const char* const kClassNames[] = {"Text", nullptr};
const ComponentConfigureFunc kConfigure[] = {&Text_ConfigClass, nullptr};
const ComponentClassTable kTextClasses{kClassNames, kConfigure, ClassNameMatch::IgnoreCase};

}  // namespace

REZ_FULL_COMPONENT_PLUGIN(kTextClasses)
