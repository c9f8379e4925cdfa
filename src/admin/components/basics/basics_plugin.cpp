// The entry points of basics.so: its seven classes, configured by exact name.
#include <iterator>

#include "admin/components/basics/component_blob.h"
#include "admin/components/basics/component_console.h"
#include "admin/components/basics/component_directory.h"
#include "admin/components/basics/component_file.h"
#include "admin/components/basics/component_format.h"
#include "admin/components/basics/component_process.h"
#include "admin/components/basics/component_time.h"
#include "admin/components/frame/plugin_entry.h"

namespace {

// Names pair by index with the entries of kConfigure, so a new class goes to the same position in
// both arrays, ahead of the closing nullptr.
const char* const kClassNames[] = {"Console", "Process", "Blob", "Format", "Directory", "File", "Time", nullptr};

const ComponentConfigureFunc kConfigure[] = {
    &Console_ConfigClass, &Process_ConfigClass, &Blob_ConfigClass, &Format_ConfigClass,
    &Directory_ConfigClass, &File_ConfigClass, &Time_ConfigClass, nullptr,
};
// Compares the counts only, eight on each side with the nullptr; two entries in swapped order
// would still compile.
static_assert(std::size(kClassNames) == std::size(kConfigure), "one configure entry per class name");

const ComponentClassTable kBasicsClasses{kClassNames, kConfigure, ClassNameMatch::Exact};

}  // namespace

REZ_SLIM_COMPONENT_PLUGIN(kBasicsClasses)
