#pragma once
// Calls of one script function for each line of a text, in a row, on the
// script thread: the target, the function and the first argument become engine
// values once for all lines, and each line becomes a string straight from the
// text's units, past the host's generic values and argument lists. Virtual
// order is a binary contract: append only.
#include "rez/services/rez_plugin.h"

class ScriptObject;
class ScriptValue;

// One line of the text: its first unit and its number of units (no line end).
struct ScriptLineSpan {
    unsigned start;
    unsigned length;
};

class ScriptLineCalls : public RezPlugin {
public:
    // What the caller's check says before each line.
    enum LINE_HANDLER {
        LINE_HANDLER_SAME = 0,     // call the function taken before
        LINE_HANDLER_CHANGED = 1,  // the function value was assigned anew: take it again
        LINE_HANDLER_NONE = 2,     // pass over this line
    };
    // Runs before each line on the script thread; may assign function. Returns a LINE_HANDLER.
    typedef int (*LineHandlerCheck)(void* parameter, ScriptValue& function);

    // Script thread. For each of count lines of text, in order: check (NULL: always
    // the same function), then, unless it passes the line over, the call of
    // function on target with (argument, the line as a string) as
    // ScriptObject::CallMethod with a function value makes it: a value that is
    // no function calls nothing, an exception the call throws is reported and
    // the next line follows. Returns the number of calls made; -1 when nothing
    // was called because an object or value is not this host's or a span lies
    // outside the text.
    virtual int CallForEachLine(ScriptObject* target, ScriptValue& function, ScriptValue& argument,
                                const unsigned short* text, unsigned length, const ScriptLineSpan* lines, int count,
                                LineHandlerCheck check, void* parameter) = 0;
};
