// The entry points of basics.so. Console and Blob are provided by this build; the other
// listed classes are named so that the host finds them here, and configuring one of
// them fails until its implementation joins the plug-in.
#include <iterator>

#include "admin/components/basics/component_blob.h"
#include "admin/components/basics/component_console.h"
#include "admin/components/frame/plugin_entry.h"

namespace {

const char* const kClassNames[] = {"Console", "Process", "Blob", "Format", "Directory", "File", "Time", nullptr};

const ComponentConfigureFunc kConfigure[] = {
    &Console_ConfigClass,  // Console
    nullptr,               // Process
    &Blob_ConfigClass,     // Blob
    nullptr,               // Format
    nullptr,               // Directory
    nullptr,               // File
    nullptr,               // Time
    nullptr,
};
static_assert(std::size(kClassNames) == std::size(kConfigure), "one configure entry per class name");

const ComponentClassTable kBasicsClasses{kClassNames, kConfigure, ClassNameMatch::Exact};

}  // namespace

REZ_SLIM_COMPONENT_PLUGIN(kBasicsClasses)
