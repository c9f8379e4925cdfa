#include "admin/gui/element/gui_page_services.h"

#include <atomic>

namespace {
// Installed on the thread that makes the component, read on the GUI and script threads.
std::atomic<guiPageServices*> installed{nullptr};
}  // namespace

void guiPageServices::install(guiPageServices* services) { installed.store(services); }

guiPageServices* guiPageServices::current() { return installed.load(); }
