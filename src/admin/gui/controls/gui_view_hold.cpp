#include "admin/gui/controls/gui_view_hold.h"

#include <algorithm>
#include <vector>

#include <QEvent>

#include "admin/gui/gui_component.h"
#include "admin/gui/thread/gui_event_filter.h"

namespace {

std::vector<guiLayoutHolder*>& heldViews() {
    static auto* views = new std::vector<guiLayoutHolder*>();
    return *views;
}

bool runHoldsViews = false;

// On the script thread once it is idle: the views go back to the GUI thread's
// own pace, behind every call the run made.
void releaseFromScriptThread() {
    if (pGUI != nullptr) pGUI->getThread()->postFunction(&guiViewHold_releaseAll);
}

}  // namespace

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

bool guiViewHold_any() { return !heldViews().empty(); }

bool guiViewHold_isTouch(const QEvent* event) {
    if (guiEventFilter::isUserInput(event->type())) return true;
    switch (event->type()) {
    case QEvent::Wheel:
    case QEvent::FocusIn:
    case QEvent::Resize:
    case QEvent::Hide:
        return true;
    default:
        return false;
    }
}

void guiViewHold_releaseWhenScriptIdle(ScriptObject* page) {
    if (pGUI != nullptr) pGUI->runWhenScriptIdle(page, &releaseFromScriptThread);
}

guiLayoutRun::guiLayoutRun(Caller caller) : outer_(runHoldsViews) { runHoldsViews = caller == Caller::ScriptThread; }

guiLayoutRun::~guiLayoutRun() { runHoldsViews = outer_; }

bool guiLayoutRun::holdsViews() { return runHoldsViews; }
