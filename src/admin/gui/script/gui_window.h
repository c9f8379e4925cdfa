#pragma once
// GuiWindow: the script class of a page window. Its record lives with the script
// object as private data: the page root (made by the first successful load), the
// object itself, its form object, the window's own GuiControl, the value show()
// hands back, and the GuiControl objects made for it.
//
// Script values and arguments are read and written on the script thread; the
// GUI-thread part of each method gets plain values.
#include <cstdint>
#include <vector>

#include "runtime/text/sstring.h"

class ScriptClass;
class ScriptObject;
class ScriptPrivate;
class ScriptValue;
class guiHtml;
class guiHtmlBase;

inline constexpr std::uint32_t kGuiWindowMagic = 0xFEEDC0DE;

struct guiWindowRecord {
    std::uint32_t magic = kGuiWindowMagic;
    guiHtmlBase* root = nullptr;
    ScriptObject* pageObject = nullptr;
    ScriptPrivate* pagePrivate = nullptr;
    ScriptObject* formObject = nullptr;
    ScriptObject* windowControl = nullptr;
    void* windowControlData = nullptr;
    // Script thread only.
    ScriptValue* returnValue = nullptr;
    // References taken by control(); given back when the record goes.
    std::vector<ScriptObject*> controls;
};

bool guiWindow_onConfigure(ScriptClass* scriptClass);

// The record of a GuiWindow object, or none.
guiWindowRecord* guiWindow_getData(ScriptPrivate* privateSide);
// The script object for the named element of the window (script thread).
ScriptObject* guiWindow_control(ScriptPrivate* privateSide, const sstring& name, void** controlData);
// The element a GuiControl stands for: the root for "", else by name; logs a
// name not found or a record that is not a window's. GUI thread.
guiHtml* GetControl(void* record, const sstring& name);
ScriptObject* GetWindow(void* record);
// Publishes the window's control as the current one, renamed; script thread.
void guiWindow_SetCurrentControl(ScriptPrivate* privateSide, const sstring& name);
