#pragma once
// GuiControl: handles on page elements. A class instance names its element in
// its window and finds it again on each call (so it outlives a reload); an
// element script object belongs to one element, found through the component's
// map, and gets the class's methods as its own.
#include "runtime/text/sstring.h"

class ScriptClass;
class ScriptObject;
class ScriptPrivate;
class guiHtml;

struct guiControlRecord {
    void* windowData = nullptr;
    sstring controlName;
    ScriptObject* self = nullptr;
    ScriptPrivate* selfPrivate = nullptr;
    ScriptObject* window = nullptr;
};

bool guiControl_onConfigure(ScriptClass* scriptClass);

// Script thread.
void guiControl_setPrivateInfo(void* data, void* windowData, const sstring& name);
void guiControl_setPrivateName(void* data, const sstring& name);
guiControlRecord* guiControl_getData(ScriptPrivate* privateSide);
// A plain object with one reference for an element of the page; none on failure.
ScriptObject* CreateControlObject(ScriptObject* page);
// Gives an element script object its "window" and "name" and the ten methods.
void FleshInControlObject(ScriptObject* object, guiHtml* element);
// The element a handle stands for, or none. GUI thread.
guiHtml* guiControl_getHtml(guiControlRecord* record, ScriptObject* object);
