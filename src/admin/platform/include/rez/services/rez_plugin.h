#pragma once
// The common base of every host service that plug-ins look up in the LibManager.
// Plug-ins are built separately and call services only through their virtual
// operations, so the order of the virtual functions below is a binary contract:
// never reorder them, only append in derived services.

class sstring;

class RezPlugin {
public:
    virtual ~RezPlugin() = default;
    // The service's GUID text; fixed for the class and compared exactly (case matters).
    virtual const char* GetGuid() = 0;
    // A description made on first use and kept until the process ends.
    virtual const sstring& GetDesc() = 0;
    // The interface version of the service; 1 for every host service.
    virtual int GetVersion() = 0;
};
