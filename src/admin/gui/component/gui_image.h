#pragma once
// GuiImage: a picture loaded from a file for the toolkit's drawImage, its size
// in "width" and "height" (0 until a load succeeds). GuiSizePolicy: the class
// constants "SCROLL", "RESIZE" and "FIXED", each holding its own name.
#include <QPixmap>

class ScriptClass;
class ScriptObject;
class ScriptPrivate;

struct guiImageRecord {
    ScriptObject* imageSelf = nullptr;
    ScriptPrivate* imagePrivate = nullptr;
    QPixmap* imagePixmap = nullptr;  // owned; none until a load succeeds
};

bool guiImage_onConfigure(ScriptClass* scriptClass);
bool guiSizePolicy_onConfigure(ScriptClass* scriptClass);

guiImageRecord* guiImage_getData(ScriptPrivate* privateSide);
// The picture of a GuiImage object for another class (a friend of it); none for
// another class's object or before a load. Script thread.
const QPixmap* guiImage_getPixmap(ScriptPrivate* caller, ScriptObject* object);
void guiImage_setSizeProps(ScriptPrivate* privateSide, int width, int height);
