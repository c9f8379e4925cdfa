// The entry points of messages.so: one class, matched without regard to case.
#include <iterator>

#include "admin/components/frame/plugin_entry.h"
#include "admin/components/messages/component_messages.h"

namespace {

const char* const kClassNames[] = {"Messages", nullptr};
const ComponentConfigureFunc kConfigure[] = {&Messages_ConfigClass, nullptr};
static_assert(std::size(kClassNames) == std::size(kConfigure), "one configure entry per class name");

const ComponentClassTable kMessagesClasses{kClassNames, kConfigure, ClassNameMatch::IgnoreCase};

}  // namespace

REZ_FULL_COMPONENT_PLUGIN(kMessagesClasses)
