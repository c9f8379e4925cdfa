#pragma once
// Registry emulation for plug-ins. RegKey handles come from RegCreateKey/RegOpenKey
// and go back through RegCloseKey. Virtual order is a binary contract; note the
// order of the three GetValue forms: byte buffer, text, integer.
#include "rez/services/rez_plugin.h"

class sstring;

class RegKey {
public:
    // The kind of a registry value; this platform never reports one.
    enum VALUE_TYPE { VALUE_UNKNOWN = 0 };

    virtual bool SetValue(sstring name, unsigned char* data, unsigned long size) = 0;
    virtual bool SetValue(sstring name, int value) = 0;
    virtual bool SetValue(sstring name, sstring text, bool flag) = 0;
    virtual bool GetValue(sstring name, unsigned char* buffer, unsigned long buffer_size,
                          unsigned long* size, bool* flag) = 0;
    virtual bool GetValue(sstring name, sstring* text, bool flag) = 0;
    virtual bool GetValue(sstring name, int* value, unsigned long* size, bool* flag) = 0;
    virtual unsigned long GetNumSubKeys() = 0;
    virtual unsigned long GetNumValues() = 0;
    virtual bool GetSubKeyInfo(unsigned long index, sstring* name, sstring* key_class) = 0;
    virtual bool GetSubValueInfo(unsigned long index, VALUE_TYPE* kind, sstring* name, unsigned long* size) = 0;

protected:
    ~RegKey() = default;
};

class PluginRegistry : public RezPlugin {
public:
    enum STD_KEY {
        HKEY_CLASSES_ROOT_KEY = 0,
        HKEY_CURRENT_CONFIG_KEY = 1,
        HKEY_CURRENT_USER_KEY = 2,
        HKEY_LOCAL_MACHINE_KEY = 3,
        HKEY_USERS_KEY = 4,
        HKEY_PERFORMANCE_DATA_KEY = 5,
    };

    virtual RegKey* RegCreateKey(STD_KEY root, sstring path, sstring key_class) = 0;
    virtual RegKey* RegCreateKey(RegKey* parent, sstring path, sstring key_class) = 0;
    virtual RegKey* RegOpenKey(STD_KEY root, sstring path) = 0;
    virtual RegKey* RegOpenKey(RegKey* parent, sstring path) = 0;
    virtual bool RegDeleteKey(RegKey* parent, sstring path) = 0;
    virtual void RegCloseKey(RegKey* key) = 0;
};
