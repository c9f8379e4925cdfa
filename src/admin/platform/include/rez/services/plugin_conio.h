#pragma once
// Console input and output for plug-ins. Virtual order is a binary contract.
#include "rez/services/rez_plugin.h"

class sstring;

class PluginConIO : public RezPlugin {
public:
    // printf-style formatting by the system library; results are character counts.
    virtual int printf(sstring format, ...) = 0;
    virtual int sprintf(sstring& text, sstring format, ...) = 0;
    // Reads one line; the result is the number of characters in it.
    virtual int getLine(sstring& line, bool echo) = 0;
    // One character as an 8-bit value, 0 at end of input.
    virtual int getChar(bool echo) = 0;
};
