#pragma once
// Looking up a host service by its GUID text. Methods look up what they need at
// every call and treat NULL as a failure of the call; no pointer is kept.
#include "rez/services/lib_manager.h"
#include "rez/services/service_guids.h"

template <typename Service>
Service* FindHostService(LibManager& libs, const char* guid) {
    // Every service derives from RezPlugin alone, so the pointer is the service.
    return static_cast<Service*>(libs.GetPlugin(guid));
}
