/*
 * Implements the script picture object and the class holding the size policy constants. A
 * picture's record hangs on the private side of its script object from onCreate to onDestroy;
 * loadFile fills it and guiImage_getPixmap lends the pixmap to other classes. Script values are
 * handled where the script calls in, while pixmaps are loaded and deleted on the GUI thread. The
 * policy class keeps no data and answers from the property name alone.
 */
#include "admin/gui/component/gui_image.h"

#include "admin/components/frame/method_guard.h"
#include "admin/gui/element/gui_callback.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/picture/gui_image_loader.h"
#include "rez/script_args.h"
#include "rez/script_class.h"
#include "rez/script_engine.h"
#include "rez/script_object.h"
#include "rez/script_private.h"
#include "rez/script_value.h"

namespace {

// Takes exactly one text argument and answers whether the picture was loaded. The result is set to
// false first, so each early return reports failure.
void loadFile(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    guiImageRecord* record = guiImage_getData(privateSide);
    if (record == nullptr || args.size() != 1 || !args[0]->IsString() || pGUI == nullptr) return;
    const sstring path = args[0]->GetAsString();
    bool loaded = false;
    int width = 0, height = 0;
    guiCallback_OnGuiThread([&] {
        auto* picture = new QPixmap();
        if (!guiLoadImage(record->imageSelf, path, *picture)) {
            delete picture;
            return;
        }
        // The old picture is deleted only once the new one has loaded, so a failed load leaves
        // both the former picture and its size properties in place.
        delete record->imagePixmap;
        record->imagePixmap = picture;
        width = picture->width();
        height = picture->height();
        loaded = true;
    });
    // Done after the GUI thread's part, back on the calling side, because it writes script
    // properties.
    if (loaded) guiImage_setSizeProps(privateSide, width, height);
    result.SetAsBool(loaded);
}

void onCreate(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args,
              ScriptValue& result) {
    result.SetAsBool(false);
    if (privateSide == nullptr || object == nullptr || pGUI == nullptr) return;
    // An image may be the first thing a script makes of this plug-in.
    pGUI->setEngine(object->GetEngine());
    auto* record = new guiImageRecord();
    record->imageSelf = object;
    record->imagePrivate = privateSide;
    // The record's own reference to its object, given back in onDestroy.
    object->AddRef();
    for (const char* reader : {"GuiWindow", "GuiToolkit", "GuiControl"}) (void)privateSide->addFriend(sstring(reader));
    // Must come before guiImage_setSizeProps and loadFile, which both find the record through the
    // private side.
    privateSide->SetPrivateData(record);
    guiImage_setSizeProps(privateSide, 0, 0);
    // Constructor arguments are passed on to loadFile, so one path loads at once. The outcome is
    // ignored: a bad path still gives a valid object with size 0 by 0.
    if (args.size() != 0) {
        ScriptEngine* engine = object->GetEngine();
        ScriptValue* ignored = engine != nullptr ? engine->NewScriptValue() : nullptr;
        if (ignored != nullptr) {
            loadFile(libs, privateSide, object, args, *ignored);
            engine->DeleteScriptValue(ignored);
        }
    }
    result.SetAsBool(true);
}

void onDestroy(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(true);
    guiImageRecord* record = guiImage_getData(privateSide);
    if (record == nullptr) return;
    // Detached before anything is freed, so a later guiImage_getData finds null rather than a
    // deleted record.
    privateSide->SetPrivateData(nullptr);
    QPixmap* picture = record->imagePixmap;
    // Pixmaps belong to the GUI thread.
    if (picture != nullptr) guiCallback_OnGuiThread([picture] { delete picture; });
    if (record->imageSelf != nullptr) record->imageSelf->ReleaseRef();
    delete record;
}

void NeutralTrue(ScriptValue& result) { result.SetAsBool(true); }

// ---- GuiSizePolicy ----

bool isPolicyConstant(const ScriptValue& name, bool onClassObject) {
    // The constants exist on the class object only; on an instance the same names are not
    // recognised.
    if (!onClassObject || !name.IsString()) return false;
    const sstring text = name.GetAsString();
    return text == "SCROLL" || text == "RESIZE" || text == "FIXED";
}

bool policyAddProp(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue& name, bool onClassObject) {
    return isPolicyConstant(name, onClassObject);
}

// A constant reads as its own name, so "FIXED" gives the text "FIXED"; other names read as null.
void policyGetProp(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue& name, ScriptValue& value,
                   bool onClassObject) {
    value.SetAsNull();
    if (isPolicyConstant(name, onClassObject)) value.SetAsString(name.GetAsString());
}

// Writes and deletes do nothing, which keeps the constants unchangeable.
void policySetProp(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, const ScriptValue&, bool) {}
void policyDelProp(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, bool) {}

}  // namespace

bool guiImage_onConfigure(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return false;
    scriptClass->SetConstructor(&GuardedMethod<&onCreate>);
    scriptClass->SetDestructor(&GuardedMethod<&onDestroy, &NeutralTrue>);
    scriptClass->AddMethod(sstring("loadFile"), &GuardedMethod<&loadFile>);
    return true;
}

bool guiSizePolicy_onConfigure(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return false;
    scriptClass->SetPropHandlers(&policyAddProp, &policyGetProp, &policySetProp, &policyDelProp);
    return true;
}

guiImageRecord* guiImage_getData(ScriptPrivate* privateSide) {
    return privateSide != nullptr ? static_cast<guiImageRecord*>(privateSide->GetPrivateData()) : nullptr;
}

const QPixmap* guiImage_getPixmap(ScriptPrivate* caller, ScriptObject* object) {
    // The class name is tested before the cast below, since another class's private data would be
    // a different record type.
    if (caller == nullptr || object == nullptr || object->getCompName() != "GuiImage") return nullptr;
    ScriptShared* shared = caller->GetSharedPrivateMethods(object);
    auto* record = shared != nullptr ? static_cast<guiImageRecord*>(shared->GetPrivateData()) : nullptr;
    return record != nullptr ? record->imagePixmap : nullptr;
}

// One value object serves both properties in turn and then goes back to its engine. Without a
// record or an engine nothing is written.
void guiImage_setSizeProps(ScriptPrivate* privateSide, int width, int height) {
    guiImageRecord* record = guiImage_getData(privateSide);
    ScriptEngine* engine = record != nullptr && record->imageSelf != nullptr ? record->imageSelf->GetEngine() : nullptr;
    // The object's own engine: an image may be made before any window.
    ScriptValue* value = engine != nullptr ? engine->NewScriptValue() : nullptr;
    if (value == nullptr) return;
    value->SetAsInt(width);
    record->imageSelf->SetProperty(sstring("width"), *value);
    value->SetAsInt(height);
    record->imageSelf->SetProperty(sstring("height"), *value);
    engine->DeleteScriptValue(value);
}
