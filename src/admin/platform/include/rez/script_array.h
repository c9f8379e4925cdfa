#pragma once
// A script array as native code sees it: values under unsigned indices, with holes,
// walked in ascending index order. The order of the virtual operations is a binary
// contract with component plug-ins.

#include "runtime/text/sstring.h"

class ScriptObject;
class ScriptValue;

class ScriptArray {
public:
    // Each insert stores under the index, replacing what was there.
    virtual void insert(unsigned long index, int number) = 0;
    virtual void insert(unsigned long index, bool flag) = 0;
    virtual void insert(unsigned long index, double number) = 0;
    virtual void insert(unsigned long index, const sstring& text) = 0;
    virtual void insert(unsigned long index, ScriptObject& object) = 0;
    virtual void insert(unsigned long index, ScriptValue& value) = 0;
    // The number of stored elements, not the highest index plus one.
    virtual int size() = 0;
    // The element stored under the index, NULL for a hole.
    virtual ScriptValue* operator[](int index) = 0;
    virtual ScriptValue* getFirst(unsigned long& index) = 0;
    virtual ScriptValue* getNext(unsigned long& index) = 0;
    virtual void clear() = 0;
    virtual ~ScriptArray() {}
};
