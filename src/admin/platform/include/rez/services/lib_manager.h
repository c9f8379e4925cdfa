#pragma once
// The registry through which component plug-ins reach the host's services.
// Plug-ins receive the host's one LibManager by reference and call it only through
// its two virtual operations, whose order is part of the plug-in contract (there is
// deliberately no virtual destructor: plug-ins never delete the registry).
#include <map>

#include "rez/services/rez_plugin.h"
#include "runtime/text/sstring.h"

class LibManager {
public:
    LibManager() = default;
    LibManager(const LibManager&) = delete;
    LibManager& operator=(const LibManager&) = delete;

    // The service registered under exactly this GUID text, or NULL.
    virtual RezPlugin* GetPlugin(const char* const& guid);
    // Registers a service under its GetGuid(); a later one with the same GUID
    // replaces the earlier one, which is not deleted (the registry owns nothing).
    virtual void AddPlugin(RezPlugin* service);

private:
    std::map<sstring, RezPlugin*> services_;
};

// The process's one registry, constructed before main and destroyed after it.
LibManager& GetLibManager();

// Creates the eight host services on the first call and registers them, in order:
// memory, file I/O, console I/O, process, registry, file loading, form properties,
// platform. A second call registers the same objects again.
void InitLibManager();
