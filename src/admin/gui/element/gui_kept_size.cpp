#include "admin/gui/element/gui_kept_size.h"

#include <atomic>

namespace {
// Pages are read on the script thread and laid out on the GUI thread.
std::atomic<std::uint64_t> epoch{1};
}  // namespace

std::uint64_t guiKeptSize_epoch() { return epoch.load(std::memory_order_relaxed); }
void guiKeptSize_forgetAll() { epoch.fetch_add(1, std::memory_order_relaxed); }
