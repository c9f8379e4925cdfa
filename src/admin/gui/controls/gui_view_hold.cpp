#include "admin/gui/controls/gui_view_hold.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<guiLayoutHolder*>& heldViews() {
    static auto* views = new std::vector<guiLayoutHolder*>();
    return *views;
}

bool holdAllowed = false;

}  // namespace

// A view comes here only as it starts being held, and leaves as it stops.
void guiViewHold_add(guiLayoutHolder* view) { heldViews().push_back(view); }

void guiViewHold_remove(guiLayoutHolder* view) {
    auto& views = heldViews();
    views.erase(std::remove(views.begin(), views.end(), view), views.end());
}

void guiViewHold_releaseAll() {
    auto& views = heldViews();
    // Each release takes its view off the list.
    while (!views.empty()) views.back()->releaseLayout();
}

bool guiViewHold_allowed() { return holdAllowed; }
void guiViewHold_setAllowed(bool allowed) { holdAllowed = allowed; }
