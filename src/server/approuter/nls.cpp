/*
 * Looks up the router's message texts in a resource bundle, with a default text to fall back on.
 * nlsLoadRes opens the bundle once, and nlsFreeRes closes it and allows a new load.
 */
#include "approuter.h"
#include "library/nls/catalog.h"

namespace {

constexpr const char *kBundleDirectory = "/opt/kov/quendil/lr/msg";
constexpr const char *kBundleName = "kovapprouter";

ResBundle *bundle = nullptr;

}  // namespace

extern "C" {

// The position is the message number, so numbering starts at 1 and entry 0 stays null. Reordering
// the entries would change which text a number selects.
const char *const approuterMessages[AR_MESSAGE_COUNT + 1] = {
    nullptr,
    "AppRouter... ZAL ConfigFile:[%s]",
    "AppRouter... initAppRouterParser failed. [rc:%d]",
    "AppRouter... parse [%s] failed. [rc:%d]",
    "AppRouter... AdminThread listens on (%d)",
    "AppRouter... failed to start admin thread. [rc:%d]",
    "AppRouter... timeoutThread use timeout (%d)",
    "AppRouter... failed to initialize timeout thread. [rc:%d]",
    "AppRouter... failed to start timeout thread. [rc:%d]",
    "AppRouter... initTWIT failed. [rc:%d]",
    "AppRouter... createTWIT for Context-root failed. [rc:%d]",
    "AppRouter... createTWIT for NonQuendilableURI failed. [rc:%d]",
    "AppRouter... Number of registered application is (%d)",
};

int nlsLoadRes(void) {
    if (bundle != nullptr) return 0;
    bundle = ResBundle_LoadSpecific(nullptr, kBundleDirectory, kBundleName);
    if (bundle == nullptr) return 1;
    ResBundle_Prime(bundle);
    return 0;
}

const char *nlsGetMsg(int set, int id, const char *default_text) {
    // Messages work before the load and after a failed one, in the default wording.
    if (bundle == nullptr) return default_text;
    return ResBundle_ExtractWithDefault(bundle, set, id, default_text);
}

int nlsFreeRes(void) {
    // Clearing the pointer below makes a second call return 2 instead of destroying the bundle
    // twice.
    if (bundle == nullptr) return 2;
    ResBundle_Destroy(bundle);
    bundle = nullptr;
    return 0;
}

}  // extern "C"
