// The entry points of timer.so: a full build with the single class Timer.
#include "admin/components/frame/plugin_entry.h"
#include "admin/components/timer/timer_component.h"

namespace {

bool ConfigureTimer(ScriptClass* scriptClass) { return scriptClass != nullptr && timer_onConfigure(*scriptClass); }

const char* const kClassNames[] = {"Timer", nullptr};
const ComponentConfigureFunc kConfigure[] = {&ConfigureTimer, nullptr};
const ComponentClassTable kTimerClasses{kClassNames, kConfigure, ClassNameMatch::IgnoreCase};

}  // namespace

REZ_FULL_COMPONENT_PLUGIN(kTimerClasses)
