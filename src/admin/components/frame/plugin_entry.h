#pragma once
// The four entry points of a component plug-in, exported under their plain names:
//   bool   Init(LibManager&)                             once after loading
//   bool   Shutdown(LibManager&)                         once before unloading
//   char** GetCompNames(LibManager&)                     the class name list
//   bool   ConfigCompClass(LibManager&, const char*, ScriptClass*)
// A plug-in with nothing of its own to start uses one of the macros below with its
// class table; one that does (sockets) writes the four itself around these calls.
#include "admin/components/frame/class_table.h"

class LibManager;

// Slim build: binds the host's memory service for the plug-in's strings; false
// when the registry has none or a service is bound already (that binding stays).
[[nodiscard]] bool ComponentFrame_InitSlim(LibManager& libs);
void ComponentFrame_ShutdownSlim();

// Full build: the plug-in's own memory manager.
[[nodiscard]] bool ComponentFrame_InitFull();
void ComponentFrame_ShutdownFull();

#define REZ_COMPONENT_PLUGIN_EXPORTS(TABLE, BUILD)                                                     \
    extern "C" __attribute__((visibility("default"))) bool Init(LibManager& libs) {                   \
        try {                                                                                          \
            return ComponentFrame_Init##BUILD##_(libs);                                                \
        } catch (...) {                                                                                \
            return false;                                                                              \
        }                                                                                              \
    }                                                                                                  \
    extern "C" __attribute__((visibility("default"))) bool Shutdown(LibManager&) {                    \
        ComponentFrame_Shutdown##BUILD();                                                              \
        return true;                                                                                   \
    }                                                                                                  \
    extern "C" __attribute__((visibility("default"))) char** GetCompNames(LibManager&) {              \
        return ComponentFrame_GetCompNames(TABLE);                                                     \
    }                                                                                                  \
    extern "C" __attribute__((visibility("default"))) bool ConfigCompClass(                           \
        LibManager&, const char* className, ScriptClass* scriptClass) {                                \
        try {                                                                                          \
            return ComponentFrame_ConfigClass(TABLE, className, scriptClass);                          \
        } catch (...) {                                                                                \
            return false;                                                                              \
        }                                                                                              \
    }

// Uniform spellings for the macro: both take the registry.
inline bool ComponentFrame_InitSlim_(LibManager& libs) { return ComponentFrame_InitSlim(libs); }
inline bool ComponentFrame_InitFull_(LibManager&) { return ComponentFrame_InitFull(); }

#define REZ_SLIM_COMPONENT_PLUGIN(TABLE) REZ_COMPONENT_PLUGIN_EXPORTS(TABLE, Slim)
#define REZ_FULL_COMPONENT_PLUGIN(TABLE) REZ_COMPONENT_PLUGIN_EXPORTS(TABLE, Full)
