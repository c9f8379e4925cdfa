#pragma once
// GuiToolkit: the drawing surface a component element hands its instance as
// "toolkit". fill, drawLine, drawImage and drawText draw into the element's
// client area only while the element paints (inside "ePaint"), clipped to the
// client area and the region being repainted; repaint asks for a paint at any
// time. Coordinates are relative to the client area's top-left corner.
#include <QRegion>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "admin/gui/component/gui_toolkit_arguments.h"
#include "admin/gui/element/gui_types.h"

class QPainter;
class ScriptClass;
class ScriptObject;
class ScriptPrivate;
class guiHtmlBase;
class guiHtmlCustom;

struct guiToolkitRecord {
    ScriptObject* toolkitSelf = nullptr;
    ScriptPrivate* toolkitPrivate = nullptr;
    QPainter* painter = nullptr;  // set only while the element paints
    const QRegion* paintRegion = nullptr;
    guiHtmlCustom* element = nullptr;
    ScriptObject* rectObject = nullptr;
    guiRect clientRect;
    // While the element paints, drawing asked for on the script thread is kept
    // here and made on the GUI thread once the paint handler is done (or
    // before any other work reaches the GUI thread), in the order asked.
    std::atomic<bool> recording{false};
    // Set by OpenToolkit, taken by SetToolkitProperties on the script thread.
    std::atomic<bool> propertiesReady{false};
    std::mutex drawsLock;
    std::vector<std::function<void(guiToolkitRecord&)>> draws;
    // Script thread: how the methods read their rects and colours.
    guiToolkitArguments arguments;
};

bool guiToolkit_onConfigure(ScriptClass* scriptClass);
guiToolkitRecord* guiToolkit_getData(ScriptPrivate* privateSide);

// Script thread: a toolkit object for the element (one reference), or none
// after the failure message.
ScriptObject* BuildToolkit(guiHtmlCustom* element, guiHtmlBase* root);
// GUI thread, around the element's "ePaint". OpenToolkit readies the paint's
// "color" and "rect" properties; they are set on the script thread by
// SetToolkitProperties in the call that takes the handler's mouse values there,
// so a paint crosses once, or by FlushToolkitProperties when no call did.
void OpenToolkit(ScriptObject* toolkit, guiHtmlCustom* element, QPainter* painter, const QRegion* region,
                 const guiRect* clientRect);
void SetToolkitProperties(ScriptObject* toolkit);
bool ToolkitPropertiesReady(ScriptObject* toolkit);
void FlushToolkitProperties(ScriptObject* toolkit);
void CloseToolkit(ScriptObject* toolkit, guiHtmlCustom* element);
// GUI thread: makes the drawing kept while the element paints.
void ReplayToolkit(ScriptObject* toolkit);
// GUI thread: makes the drawing kept by every painting element; run before
// each event the GUI thread handles while an element paints.
void guiToolkit_replayRecorded();
// Drops the element's reference to the toolkit.
void DestroyToolkit(ScriptObject* toolkit, guiHtmlCustom* element);
