#pragma once
// Reads of a plain script object's numbers by names made into keys once, for a
// plug-in that reads the same few properties of many objects (the rectangle
// literal of every drawing call): no host wrapper is made for the object, no name
// is converted or looked up as text at a read, no script runs, and nothing is
// kept alive once a call returns. Whatever is not a plain object is left to the
// generic ScriptValue/ScriptObject path. Virtual order is a binary contract:
// append only.
#include "rez/services/rez_plugin.h"

class ScriptValue;

// Property names made into engine keys: made by NewKeys, kept by the plug-in,
// given back with DeleteKeys to the service that made them. Opaque.
class ScriptPropertyKeys;

class ScriptPlainReads : public RezPlugin {
public:
    enum READ_OUTCOME {
        READ_DONE = 0,       // a plain object: every key has its kind (and number)
        READ_NOT_PLAIN = 1,  // not one, or a key meets a getter, setter or proxy on
                             // its way: nothing was read and nothing ran; read it
                             // the generic way
        READ_REFUSED = 2,    // keys, count or arrays wrong, or off the script thread
    };
    enum PROPERTY_KIND {
        PROPERTY_NUMBER = 0,  // numbers[i] holds it
        PROPERTY_ABSENT = 1,  // neither the object nor a prototype has it: undefined
        PROPERTY_OTHER = 2,   // a value that is no number (text, boolean, null, object)
    };

    // Script thread. Keys for count names (ASCII, none empty), in their order;
    // NULL for any other name or when the engine is not running.
    virtual ScriptPropertyKeys* NewKeys(const char* const* names, int count) = 0;
    // Any thread; NULL does nothing.
    virtual void DeleteKeys(ScriptPropertyKeys* keys) = 0;

    // Script thread. When object holds a plain script object (made by a literal,
    // Object.create or a script constructor: no array, function, host or hooked
    // object, proxy, nor another host's value), reads each key as a script would
    // and says what it is in kinds[i], with its number in numbers[i] (0 for the
    // other kinds); count is the number of keys. A property reached through a
    // getter or setter, or a prototype that is not plain, answers READ_NOT_PLAIN,
    // and the arrays then hold nothing meant.
    virtual int ReadNumbers(const ScriptValue& object, const ScriptPropertyKeys* keys, int count, double* numbers,
                            int* kinds) = 0;

    // Script thread. The length of a text value (a script string, no String
    // object) in UTF-16 units, its units copied into units when they fit in
    // capacity (nothing copied otherwise); -1 when the value is no such text of
    // this host. No host text is made.
    virtual int ReadText(const ScriptValue& value, unsigned short* units, unsigned capacity) = 0;
};
