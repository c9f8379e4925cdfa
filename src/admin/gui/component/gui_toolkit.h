#pragma once
// GuiToolkit: the drawing surface a component element hands its instance as
// "toolkit". fill, drawLine, drawImage and drawText draw into the element's
// client area only while the element paints (inside "ePaint"), clipped to the
// client area and the region being repainted; repaint asks for a paint at any
// time. Coordinates are relative to the client area's top-left corner.
#include <QRegion>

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
};

bool guiToolkit_onConfigure(ScriptClass* scriptClass);
guiToolkitRecord* guiToolkit_getData(ScriptPrivate* privateSide);

// Script thread: a toolkit object for the element (one reference), or none
// after the failure message.
ScriptObject* BuildToolkit(guiHtmlCustom* element, guiHtmlBase* root);
// GUI thread, around the element's "ePaint".
void OpenToolkit(ScriptObject* toolkit, guiHtmlCustom* element, QPainter* painter, const QRegion* region,
                 const guiRect* clientRect);
void CloseToolkit(ScriptObject* toolkit, guiHtmlCustom* element);
// Drops the element's reference to the toolkit.
void DestroyToolkit(ScriptObject* toolkit, guiHtmlCustom* element);
