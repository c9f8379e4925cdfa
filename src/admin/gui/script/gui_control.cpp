/*
 * Gives page scripts a control object whose methods and properties act on an element of a page.
 * Each method checks its arguments and goes through onElement, which finds the element and runs
 * the work on the GUI thread; answers come back through locals the work fills in. An object built
 * by the script constructor carries a guiControlRecord from onCreate to onDestroy, and
 * guiControl_setPrivateInfo must give it a window and a name before its element can be found by
 * name. Objects for existing elements come from CreateControlObject and get their properties and
 * the same methods from FleshInControlObject.
 */
#include "admin/gui/script/gui_control.h"

#include <cstring>
#include <optional>

#include "admin/components/frame/method_guard.h"
#include "admin/gui/element/gui_callback.h"
#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/script/gui_size_policy_names.h"
#include "admin/gui/script/gui_window.h"
#include "rez/script_args.h"
#include "rez/script_class.h"
#include "rez/script_engine.h"
#include "rez/script_object.h"
#include "rez/script_private.h"
#include "rez/script_value.h"
#include "rez/services/plugin_platform.h"

namespace {

// Runs work on the handle's element on the GUI thread; false without element.
template <typename Work>
bool onElement(ScriptPrivate* privateSide, ScriptObject* object, Work&& work) {
    if (pGUI == nullptr) return false;
    guiControlRecord* record = guiControl_getData(privateSide);
    bool found = false;
    // The element is looked up inside the callback, so it is found and used in one go on the GUI
    // thread. The lambda holds references to this frame and found is read right after, so the call
    // has to finish the work before it returns.
    guiCallback_OnGuiThread([&] {
        if (guiHtml* element = guiControl_getHtml(record, object); element != nullptr) {
            found = true;
            work(element);
        }
    });
    return found;
}

// Exactly one argument, already a string, is accepted; numbers are not converted. Callers treat an
// empty optional as a call to ignore.
std::optional<sstring> oneString(ScriptArgs& args) {
    if (args.size() != 1 || !args[0]->IsString()) return std::nullopt;
    return args[0]->GetAsString();
}

// An object value wins over text, and with neither the property becomes null. The object must not
// be null. The scratch value belongs to the engine that made it and goes back there once the
// property is set.
void setProperty(ScriptObject* object, const char* name, ScriptObject* value, const sstring* text) {
    ScriptEngine* engine = object->GetEngine();
    ScriptValue* scratch = engine != nullptr ? engine->NewScriptValue() : nullptr;
    if (scratch == nullptr) return;
    if (value != nullptr)
        scratch->SetAsObject(*value);
    else if (text != nullptr)
        scratch->SetAsString(*text);
    else
        scratch->SetAsNull();
    object->SetProperty(sstring(name), *scratch);
    engine->DeleteScriptValue(scratch);
}

// ---- methods ----

void loadBackground(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args,
                    ScriptValue& result) {
    // The failure answer is set first, so each early return below leaves the script a defined
    // result.
    result.SetAsBool(false);
    const std::optional<sstring> path = oneString(args);
    if (!path) return;
    int loaded = 0;
    (void)onElement(privateSide, object, [&](guiHtml* element) { loaded = element->loadBackground(*path); });
    result.SetAsBool(loaded != 0);
}

void loadFile(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    const std::optional<sstring> path = oneString(args);
    if (!path) return;
    int loaded = 0;
    (void)onElement(privateSide, object, [&](guiHtml* element) {
        // An element that takes the file as its picture is done here; any other loads it as its
        // content through loadFile.
        if (!element->takePictureFile(*path)) {
            loaded = element->loadFile(*path);
            return;
        }
        // An element whose window is already on screen is shown again at once so that the new file
        // takes effect; in a hidden window this step is skipped.
        if (guiWidget* widget = element->getTopLevelWidget(); widget != nullptr && widget->isVisible()) element->onShow();
        // True here means that the element took the path, not that the file could be read or
        // decoded.
        loaded = 1;
    });
    result.SetAsBool(loaded != 0);
}

void setText(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    const std::optional<sstring> text = oneString(args);
    if (!text) return;
    int set = 0;
    (void)onElement(privateSide, object, [&](guiHtml* element) { set = element->setText(*text, sstring()); });
    result.SetAsBool(set != 0);
}

void setCaption(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    const std::optional<sstring> text = oneString(args);
    if (!text) return;
    (void)onElement(privateSide, object, [&](guiHtml* element) { element->setCaption(*text); });
}

void play(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    // One string argument is tolerated but not used; any other argument makes the call do nothing.
    if (args.size() > 1 || (args.size() == 1 && !args[0]->IsString())) return;
    (void)onElement(privateSide, object, [](guiHtml* element) { element->play(); });
}

// Without an argument this enables; a single boolean chooses, so enable(false) does the same as
// disable(). Any other arguments leave the element as it is.
void enable(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    int flag = 1;
    if (args.size() == 1 && args[0]->IsBool())
        flag = args[0]->GetAsBool() ? 1 : 0;
    else if (args.size() != 0)
        return;
    (void)onElement(privateSide, object, [&](guiHtml* element) { element->setEnabled(flag); });
}

void disable(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    if (args.size() != 0) return;
    (void)onElement(privateSide, object, [](guiHtml* element) { element->setEnabled(0); });
}

void isEnabled(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    if (args.size() != 0) return;
    int enabled = 0;
    (void)onElement(privateSide, object, [&](guiHtml* element) { enabled = element->isEnabled(); });
    result.SetAsBool(enabled != 0);
}

void setSizePolicy(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args,
                   ScriptValue& result) {
    result.SetAsNull();
    const std::optional<sstring> name = oneString(args);
    if (!name) return;
    const std::optional<guiSizePolicy> policy = guiSizePolicy_fromName(*name);
    // An unknown policy name leaves the element's current policy in place.
    if (!policy) return;
    (void)onElement(privateSide, object, [&](guiHtml* element) { element->setSizePolicy(*policy); });
}

void getSizePolicy(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args,
                   ScriptValue& result) {
    result.SetAsNull();
    if (args.size() != 0) return;
    // This is the answer when no element is found: the script then gets the name of guiSizeResize,
    // while a call with arguments gets null.
    int policy = guiSizeResize;
    (void)onElement(privateSide, object, [&](guiHtml* element) { policy = element->getSizePolicy(); });
    result.SetAsString(sstring(guiSizePolicy_name(policy)));
}

struct Method {
    const char* name;
    ScriptMethodFunc function;
};

// Both guiControl_onConfigure and FleshInControlObject read this table, so a method added here
// reaches class instances and fleshed-in objects alike.
const Method kMethods[] = {
    {"loadBackground", &GuardedMethod<&loadBackground>},
    {"loadFile", &GuardedMethod<&loadFile>},
    {"setText", &GuardedMethod<&setText>},
    {"setCaption", &GuardedMethod<&setCaption>},
    {"play", &GuardedMethod<&play>},
    {"enable", &GuardedMethod<&enable>},
    {"disable", &GuardedMethod<&disable>},
    {"isEnabled", &GuardedMethod<&isEnabled>},
    {"setSizePolicy", &GuardedMethod<&setSizePolicy>},
    {"getSizePolicy", &GuardedMethod<&getSizePolicy>},
};

// ---- constructor, destructor and the two read-only properties ----

void onCreate(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(false);
    if (privateSide == nullptr || object == nullptr) return;
    auto* record = new guiControlRecord();
    record->self = object;
    record->selfPrivate = privateSide;
    // The record keeps its own reference to the script object, given back in onDestroy.
    object->AddRef();
    privateSide->SetPrivateData(record);
    (void)privateSide->addFriend(sstring("GuiWindow"));
    result.SetAsBool(true);
}

void onDestroy(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(true);
    guiControlRecord* record = guiControl_getData(privateSide);
    if (record == nullptr) return;
    // The record is detached before any reference is released, so code that runs during the
    // releases and asks for it gets null instead of a half-destroyed record.
    privateSide->SetPrivateData(nullptr);
    if (record->self != nullptr) record->self->ReleaseRef();
    if (record->window != nullptr) record->window->ReleaseRef();
    record->controlName = sstring();
    // The destructor is run by hand so that the bytes can be overwritten before the memory is
    // freed. A plain delete afterwards would destroy the record twice, hence the bare operator
    // delete.
    record->~guiControlRecord();
    std::memset(static_cast<void*>(record), 0xFE, sizeof *record);
    ::operator delete(record);
}

bool isSizeProperty(const ScriptValue& name) {
    if (!name.IsString()) return false;
    const sstring text = name.GetAsString();
    return text == "width" || text == "height";
}

// Only "width" and "height" are claimed, and only on instances, not on the class object.
bool onAddProp(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue& name, bool onClassObject) {
    return !onClassObject && isSizeProperty(name);
}

void onGetProp(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, const ScriptValue& name,
               ScriptValue& value, bool onClassObject) {
    value.SetAsNull();
    if (onClassObject || !isSizeProperty(name)) return;
    const bool width = name.GetAsString() == "width";
    // The size is read from the element's client rectangle on each access, never stored. Without
    // an element the value stays null.
    guiRect client;
    if (onElement(privateSide, object, [&](guiHtml* element) { element->getClientRect(&client); }))
        value.SetAsInt(width ? client.cx : client.cy);
}

// Assignments are ignored here, so a script cannot resize an element by writing to width or
// height.
void onSetProp(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, const ScriptValue&, bool) {}
void onDelProp(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, bool) {}

// Gives the destructor's guard the same true result that onDestroy sets itself.
void NeutralTrue(ScriptValue& result) { result.SetAsBool(true); }

}  // namespace

bool guiControl_onConfigure(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return false;
    scriptClass->SetConstructor(&GuardedMethod<&onCreate>);
    scriptClass->SetDestructor(&GuardedMethod<&onDestroy, &NeutralTrue>);
    scriptClass->SetPropHandlers(&onAddProp, &onGetProp, &onSetProp, &onDelProp);
    for (const Method& method : kMethods) scriptClass->AddMethod(sstring(method.name), method.function);
    return true;
}

// The cast relies on onCreate being what stored the private data. Null means no private side, or a
// record not yet made or already detached.
guiControlRecord* guiControl_getData(ScriptPrivate* privateSide) {
    return privateSide != nullptr ? static_cast<guiControlRecord*>(privateSide->GetPrivateData()) : nullptr;
}

void guiControl_setPrivateInfo(void* data, void* windowData, const sstring& name) {
    auto* record = static_cast<guiControlRecord*>(data);
    ScriptObject* window = GetWindow(windowData);
    if (record == nullptr || window == nullptr) return;
    // The new window is referenced before the old one is released; if both are the same object,
    // its count cannot touch zero in between.
    window->AddRef();
    if (record->window != nullptr) record->window->ReleaseRef();
    record->window = window;
    // Kept beside the window object because guiControl_getHtml needs it, together with the name,
    // to look up the element.
    record->windowData = windowData;
    record->controlName = name;
    setProperty(record->self, "window", window, nullptr);
    setProperty(record->self, "name", nullptr, &name);
}

void guiControl_setPrivateName(void* data, const sstring& name) {
    auto* record = static_cast<guiControlRecord*>(data);
    if (record == nullptr) return;
    // Later lookups by name use the new name, so the record follows a renamed element.
    record->controlName = name;
    if (record->self != nullptr) setProperty(record->self, "name", nullptr, &name);
}

ScriptObject* CreateControlObject(ScriptObject* page) {
    if (page == nullptr || pGUI == nullptr || pGUI->getPlatform() == nullptr) return nullptr;
    ScriptObject* object = pGUI->getPlatform()->NewScriptObject(page->GetEngine());
    // The caller receives this reference and has to release it.
    if (object != nullptr) object->AddRef();
    return object;
}

// No record is filled in here, so the methods added below reach their element through the object
// lookup in guiControl_getHtml. An element without a root gets a null window property.
void FleshInControlObject(ScriptObject* object, guiHtml* element) {
    if (object == nullptr || element == nullptr) return;
    guiHtmlBase* root = element->getBaseHtml();
    const sstring name = element->getName();
    setProperty(object, "window", root != nullptr ? root->getPageObject() : nullptr, nullptr);
    setProperty(object, "name", nullptr, &name);
    for (const Method& method : kMethods) object->AddMethod(sstring(method.name), object, method.function);
}

guiHtml* guiControl_getHtml(guiControlRecord* record, ScriptObject* object) {
    if (pGUI == nullptr) return nullptr;
    // The object registered for an element is tried first; the window and name in the record serve
    // only when that finds nothing. A record that was never given its window yields null, and
    // onElement then reports false.
    if (guiHtml* element = nullptr; object != nullptr && pGUI->findObject(object, &element)) return element;
    if (record != nullptr && record->windowData != nullptr) return GetControl(record->windowData, record->controlName);
    return nullptr;
}
