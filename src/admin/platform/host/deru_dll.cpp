/*
 * Wraps dlopen, dlsym and dlclose for sstring names, turning each name into 8-bit bytes first and
 * reporting failure through return values.
 */
#include "admin/platform/host/deru_dll.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

std::string EightBit(const sstring& text) {
    const char* bytes = text.c_str();
    // std::string must not be built from a null pointer, so a null text becomes an empty string.
    return bytes ? std::string(bytes) : std::string();
}

}  // namespace

bool DLL_LoadDLL(const sstring& path, void*& handle, sstring& error_text) {
    const std::string file = EightBit(path);
    void* opened = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!opened) {
        // dlerror hands its text out once and then forgets it, so the result is kept here for both
        // the test and the copy.
        const char* reason = ::dlerror();
        error_text = reason ? reason : "unknown dynamic loader error";
        return false;
    }
    handle = opened;
    return true;
}

bool DLL_LoadDLL(const sstring& path, void*& handle) {
    sstring ignored;
    return DLL_LoadDLL(path, handle, ignored);
}

void DLL_UnloadDLL(void*& handle) {
    if (handle) ::dlclose(handle);
}

void* DLL_GetFunctionPtr(void* handle, const sstring& symbol) {
    if (!handle) return nullptr;
    const std::string name = EightBit(symbol);
    ::dlerror();  // clear a stale error so a null result is this lookup's
    return ::dlsym(handle, name.c_str());
}

bool DLL_IsDLLName(const sstring& name) {
    const std::string text = EightBit(name);
    return text.find(".so") != std::string::npos;
}
