#include "admin/platform/rez/rez_app_hooks.h"

// This build links neither the application runtime nor the shell.
const RezApplicationHooks& GetRezApplicationHooks() {
    static const RezApplicationHooks none;
    return none;
}
