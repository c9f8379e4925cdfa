/*
 * Gives script window objects their native methods. The constructor hangs a record on the object's
 * private side, and the methods fetch it from there through guiWindow_getData, which checks its
 * mark. The first load makes the record's page root; until then, methods that need a page do
 * nothing or answer with a default. Work on the root goes to the GUI thread, while arguments and
 * results are read and written outside those closures. The destructor takes the root out of the
 * record, deletes it, and then gives back the references and values the constructor took.
 */
#include "admin/gui/script/gui_window.h"

#include <memory>
#include <optional>
#include <utility>

#include "admin/components/frame/method_guard.h"
#include "admin/gui/element/gui_callback.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_page_services.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/gui_log.h"
#include "admin/gui/script/gui_control.h"
#include "admin/gui/script/gui_filter.h"
#include "admin/gui/script/gui_size_policy_names.h"
#include "rez/script_args.h"
#include "rez/script_class.h"
#include "rez/script_engine.h"
#include "rez/script_object.h"
#include "rez/script_private.h"
#include "rez/script_value.h"
#include "runtime/streams/textstream.h"
#include "runtime/text/istring.h"

namespace {

guiThread* gui() { return pGUI->getThread(); }

// The page root of a record that has one, else none.
guiHtmlBase* pageOf(ScriptPrivate* privateSide) {
    guiWindowRecord* record = guiWindow_getData(privateSide);
    return record != nullptr ? record->root : nullptr;
}

// The size is tested first, so a missing argument simply counts as one of the wrong type.
bool isString(ScriptArgs& args, int index) { return args.size() > index && args[index]->IsString(); }
bool isInt(ScriptArgs& args, int index) { return args.size() > index && args[index]->IsInt(); }

// The single string argument of a setter, or none.
std::optional<sstring> oneString(ScriptArgs& args) {
    if (args.size() != 1 || !args[0]->IsString()) return std::nullopt;
    return args[0]->GetAsString();
}

// A null object is stored as a null property, which replaces whatever an earlier window left
// there. Without a session nothing happens.
void setSessionProperty(const char* name, ScriptObject* object) {
    ScriptObject* session = pGUI->getSession();
    if (session == nullptr) return;
    ScriptValue* value = pGUI->NewScriptValue();
    if (value == nullptr) return;
    if (object != nullptr)
        value->SetAsObject(*object);
    else
        value->SetAsNull();
    session->SetProperty(sstring(name), *value);
    pGUI->DeleteScriptValue(value);
}

// ---- the page load ----

// The page's markup read into a new root by the reader every later load uses;
// only the messages are the window's.
void readWindowMarkup(guiHtmlBase* root, const sstring& path, sstring text) {
    guiPageServices* services = guiPageServices::current();
    if (services == nullptr) return;
    // The starting value doubles as the answer for a reader that throws: nothing is assigned then,
    // and the failure is logged below as unfinished markup.
    guiHtmlBase::FirstPage read = guiHtmlBase::FirstPage::Unfinished;
    try {
        read = root->readFirstPage(*services->openMarkup(std::move(text), sstring()));
    } catch (...) {
        // The reader gave up before the content: what it read stays.
    }
    if (read == guiHtmlBase::FirstPage::NoBody)
        pGUI->logError("GuiWindow::load() - unable to find <body> or <html> tag in %s; probably not HTML\n",
                       path.c_str());
    if (read == guiHtmlBase::FirstPage::Unfinished)
        pGUI->logError("GuiWindow::load() - the markup of %s could not be read to its end\n", path.c_str());
}

// The first load of a record: the root is made, the text read, filtered and
// parsed into it. GUI thread; false on failure, the record then stays without a
// page.
bool firstLoad(guiWindowRecord* record, sstring path) {
    // The path was taken by value because canonicalize may rewrite it; the stream, the root, the
    // filters and the log messages then use the same form of it.
    ScriptObject* page = record->pageObject;
    (void)pGUI->canonicalize(page, path);
    std::unique_ptr<textstream> stream(pGUI->loadTextStream(page, path));
    // Checked before a root exists, so after a missing file the record is still without a page and
    // the next load is a first load again.
    if (!stream) {
        pGUI->logError("GuiWindow::load() - failed to load file %s\n", path.c_str());
        return false;
    }
    sstring text = stream->toString();
    stream.reset();
    auto* root = new guiHtmlBase(page, record->pagePrivate, record->formObject, path);
    // The root gets the record's own value, not a copy, so it must be deleted before that value
    // is; onDestroy keeps this order.
    root->setReturnValue(record->returnValue);
    // Stored before any script runs. A filter or page handler that calls back into the window then
    // finds the page, and a load made from there goes into this root instead of making a second
    // one.
    record->root = root;
    ScriptObject* session = pGUI->getSession();
    (void)pGUI->runOnScriptThread(
        page,
        [&] {
            // Set ahead of the filters, so that filter functions and include handlers already see
            // this window and its form in the session.
            setSessionProperty("currentWindow", page);
            setSessionProperty("currentForm", record->formObject);
        },
        guiScriptWait::HoldToolkitEvents);
    (void)guiFilter_load(page, path, text, session, record->formObject);
    readWindowMarkup(root, path, std::move(text));
    (void)root->dynamicLoad();
    return true;
}

// A page load of the record: the first makes the root, later ones load into it.
bool loadPage(guiWindowRecord* record, const sstring& path) {
    // The answer says whether the load succeeded; a record that is missing or has lost its mark
    // counts as a failure.
    if (record == nullptr) return false;
    if (record->root != nullptr) return gui()->callLoadFile(record->root, path) != 0;
    bool loaded = false;
    // The root is tested again on the GUI thread, since another load may have made it after the
    // test above. Without the second test that root would be overwritten and lost.
    guiCallback_OnGuiThread([&] { loaded = record->root != nullptr ? record->root->loadFile(path) != 0
                                                                   : firstLoad(record, path); });
    return loaded;
}

// "load": a path, or a path and a filter function for exactly that path.
void loadWithArguments(guiWindowRecord* record, ScriptArgs& args) {
    // Scripts get no answer from "load": a wrong count or a first argument that is not a string is
    // ignored.
    if (record == nullptr || args.size() < 1 || args.size() > 2 || !args[0]->IsString()) return;
    const sstring path = args[0]->GetAsString();
    // Registered before the load so that it already applies to this one. It stays in the list for
    // later loads, with the path as its pattern.
    if (args.size() == 2) guiFilter_add(path, args[1]);
    (void)loadPage(record, path);
}

// Runs work on the root on the GUI thread, when the record has a page.
template <typename Work>
bool onRoot(ScriptPrivate* privateSide, Work&& work) {
    // Callers pass closures that write to their own locals, so this relies on
    // guiCallback_OnGuiThread coming back only after the work is done. False means the work did
    // not run and the caller's defaults stand.
    guiHtmlBase* root = pageOf(privateSide);
    if (root == nullptr) return false;
    guiCallback_OnGuiThread([&] { work(root); });
    return true;
}

// ---- constructor and destructor ----

void onCreate(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args, ScriptValue& result) {
    // Stays false until the last line, so each early return reports a failed construction.
    result.SetAsBool(false);
    if (privateSide == nullptr || object == nullptr || pGUI == nullptr) return;
    (void)privateSide->include(sstring("GuiControl"), sstring());
    ScriptEngine* engine = object->GetEngine();
    pGUI->setEngine(engine);
    auto* record = new guiWindowRecord();
    record->pageObject = object;
    record->pagePrivate = privateSide;
    // This reference and the one on the parent are held for the life of the record and given back
    // in onDestroy.
    object->AddRef();
    if (ScriptObject* parent = object->GetParent(); parent != nullptr) parent->AddRef();
    // Must come before guiWindow_control and the load below, which find the record through the
    // private side.
    privateSide->SetPrivateData(record);
    // Starts as null, which is therefore what show answers when no script sets a value.
    record->returnValue = engine->NewScriptValue();
    if (record->returnValue != nullptr) record->returnValue->SetAsNull();
    record->formObject = engine->NewScriptObject();
    if (record->formObject != nullptr) record->formObject->AddRef();
    setSessionProperty("currentForm", record->formObject);
    // The empty name makes a control for the page itself, see GetControl. While this call runs
    // windowControl is still null, so the new object is not added to controls and onDestroy
    // releases it once, on its own.
    record->windowControl = guiWindow_control(privateSide, sstring(), &record->windowControlData);
    // A failed load does not fail the constructor; isValid tells the script whether there is a
    // page.
    if (args.size() != 0) loadWithArguments(record, args);
    result.SetAsBool(true);
}

void onDestroy(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs&, ScriptValue& result) {
    // The answer is true even when there is no record to take down.
    result.SetAsBool(true);
    guiWindowRecord* record = guiWindow_getData(privateSide);
    if (record == nullptr) return;
    if (record->root != nullptr && pGUI != nullptr) {
        guiHtmlBase* root = record->root;
        // Cleared before the root is deleted, so that window methods called while it closes find
        // no page instead of one half gone.
        record->root = nullptr;
        // The window goes with its object: closed and deleted where Qt lives.
        guiCallback_OnGuiThread([root] {
            (void)root->destroyWidget();
            delete root;
        });
    }
    // From here on guiWindow_getData finds nothing, so code that runs because of the releases
    // below cannot reach the record through the window.
    privateSide->SetPrivateData(nullptr);
    ScriptEngine* engine = object != nullptr ? object->GetEngine() : nullptr;
    if (record->windowControl != nullptr) record->windowControl->ReleaseRef();
    for (ScriptObject* control : record->controls) control->ReleaseRef();
    if (record->formObject != nullptr) {
        record->formObject->ReleaseRef();
        if (engine != nullptr) engine->DeleteScriptObject(record->formObject);
    }
    if (record->returnValue != nullptr && engine != nullptr) engine->DeleteScriptValue(record->returnValue);
    if (ScriptObject* page = record->pageObject; page != nullptr) {
        // The parent is asked for while the page reference is still held, since the page object
        // may go with its own release.
        if (ScriptObject* parent = page->GetParent(); parent != nullptr) parent->ReleaseRef();
        page->ReleaseRef();
    }
    record->magic = 0;
    delete record;
}

// ---- methods ----

void open(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    guiHtmlBase* root = pageOf(privateSide);
    if (root == nullptr) return;
    // No argument or false opens modeless, true opens modal. Any other list opens nothing and
    // leaves the answer false.
    guiWindowModality modality = guiWindowModality::Modeless;
    if (args.size() == 1 && args[0]->IsBool())
        modality = args[0]->GetAsBool() ? guiWindowModality::Modal : guiWindowModality::Modeless;
    else if (args.size() != 0)
        return;
    result.SetAsBool(gui()->callPageOpen(root, modality) != 0);
}

// Opens the page modally, raises "ePostOpen", pumps events for its top level widget and then
// answers with the record's return value. If the page does not open, the answer is null and no
// event is raised.
void show(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs&, ScriptValue& result) {
    result.SetAsNull();
    guiWindowRecord* record = guiWindow_getData(privateSide);
    if (record == nullptr || record->root == nullptr) return;
    guiHtmlBase* root = record->root;
    if (gui()->callPageOpen(root, guiWindowModality::Modal) == 0) return;
    (void)guiCallback_CallEvent(root, object, sstring("ePostOpen"), pGUI->getSession());
    guiWidget* widget = nullptr;
    // The handler of "ePostOpen" may have taken the page away, so the root is compared with the
    // record's before it is used. If they differ there is no widget and the pump is skipped.
    guiCallback_OnGuiThread([&] { widget = record->root == root ? root->getTopLevelWidget() : nullptr; });
    if (widget != nullptr) pGUI->runPump(widget);
    // Read only after the pump has come back, so a value that the page's handlers set with
    // setReturnValue in the meantime is the one returned.
    if (record->returnValue != nullptr) result.AssignFrom(*record->returnValue);
}

void close(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue&) {
    if (guiHtmlBase* root = pageOf(privateSide); root != nullptr) (void)gui()->callPageClose(root);
}

void isOpen(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    if (args.size() != 0) return;
    // Also the answer for a window without a page, as onRoot then leaves it alone.
    bool open = false;
    (void)onRoot(privateSide, [&](guiHtmlBase* root) { open = root->isOpen(); });
    result.SetAsBool(open);
}

void load(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    loadWithArguments(guiWindow_getData(privateSide), args);
}

void setReturnValue(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    guiWindowRecord* record = guiWindow_getData(privateSide);
    // Ignored before the first load, even though the value already exists by then. Only the first
    // argument counts.
    if (record == nullptr || record->root == nullptr || record->returnValue == nullptr || args.size() < 1) return;
    record->returnValue->AssignFrom(*args[0]);
}

// Valid means that a page root exists. Markup without a body or not read to its end is logged but
// does not change this.
void isValid(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(pageOf(privateSide) != nullptr);
}

// One body for the minimum, maximum and default size; the setter is picked at compile time in
// kMethods.
template <void (guiHtmlBase::*Set)(int, int)>
void setSize(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    if (args.size() != 2 || !isInt(args, 0) || !isInt(args, 1)) return;
    // Both numbers are read here, so the closure on the GUI thread carries plain integers and
    // touches no script value.
    const int width = args[0]->GetAsInt();
    const int height = args[1]->GetAsInt();
    (void)onRoot(privateSide, [&](guiHtmlBase* root) { (root->*Set)(width, height); });
}

// No argument, a boolean or a number: the flag; other lists are ignored.
std::optional<int> flagArgument(ScriptArgs& args) {
    // For example, no argument gives 1, false gives 0, 7 gives 1, and a string or two arguments
    // give none, on which callers change nothing.
    if (args.size() == 0) return 1;
    if (args.size() != 1) return std::nullopt;
    if (args[0]->IsBool()) return args[0]->GetAsBool() ? 1 : 0;
    if (args[0]->IsInt()) return args[0]->GetAsInt() != 0 ? 1 : 0;
    return std::nullopt;
}

void setResizable(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    const std::optional<int> flag = flagArgument(args);
    if (!flag) return;
    (void)onRoot(privateSide, [&](guiHtmlBase* root) { root->setResizable(*flag); });
}

void useSystemFont(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    // Stricter than setResizable: a number is turned away before flagArgument could accept it, so
    // useSystemFont(0) changes nothing while setResizable(0) clears its flag.
    if (args.size() == 1 && !args[0]->IsBool()) return;
    const std::optional<int> flag = flagArgument(args);
    if (!flag) return;
    (void)onRoot(privateSide, [&](guiHtmlBase* root) { root->setUseSystemFont(*flag); });
}

void setText(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    const std::optional<sstring> text = oneString(args);
    guiHtmlBase* root = pageOf(privateSide);
    // Needs a page that is already loaded, unlike loadFile, which can make the first one.
    if (!text || root == nullptr) return;
    result.SetAsBool(gui()->callSetText(root, *text) != 0);
}

void loadFile(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    const std::optional<sstring> path = oneString(args);
    if (!path) return;
    // The same way as "load", including the first load that makes the root, but without a filter
    // function and with the outcome as the answer.
    result.SetAsBool(loadPage(guiWindow_getData(privateSide), *path));
}

void loadBackground(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    const std::optional<sstring> path = oneString(args);
    guiHtmlBase* root = pageOf(privateSide);
    if (!path || root == nullptr) return;
    result.SetAsBool(gui()->callLoadBackground(root, *path) != 0);
}

// Setters of one string and getters of none.
template <void (*Apply)(guiHtmlBase*, const sstring&)>
void setString(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    const std::optional<sstring> text = oneString(args);
    // A wrong count or type leaves the page as it is; the answer is null in either case.
    if (!text) return;
    (void)onRoot(privateSide, [&](guiHtmlBase* root) { Apply(root, *text); });
}

// Shared by the plain text getters. A call with arguments answers null, while a window without a
// page answers the empty string, just as a page whose text is empty does.
template <sstring (*Read)(guiHtmlBase*)>
void getString(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    if (args.size() != 0) return;
    sstring text;
    (void)onRoot(privateSide, [&](guiHtmlBase* root) { text = Read(root); });
    result.SetAsString(text);
}

// These small functions exist to be template arguments of setString and getString. They run inside
// onRoot, so on the GUI thread and with a root that is not null.
void applyTitle(guiHtmlBase* root, const sstring& text) { root->setTitle(text); }
void applyFocus(guiHtmlBase* root, const sstring& text) { root->setFocus(text); }
void applyEnter(guiHtmlBase* root, const sstring& text) { root->setEnterControl(text); }
void applyEscape(guiHtmlBase* root, const sstring& text) { root->setEscapeControl(text); }
// A name that is not known, such as "scroll" in small letters, leaves the policy unchanged and is
// not reported.
void applySizePolicy(guiHtmlBase* root, const sstring& text) {
    if (const std::optional<guiSizePolicy> policy = guiSizePolicy_fromName(text); policy) root->setSizePolicy(*policy);
}
sstring readTitle(guiHtmlBase* root) { return root->getTitle(); }
sstring readFocus(guiHtmlBase* root) { return root->getFocus(); }
sstring readEnter(guiHtmlBase* root) { return root->getEnterControl(); }
sstring readEscape(guiHtmlBase* root) { return root->getEscapeControl(); }

void getSizePolicy(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    if (args.size() != 0) return;
    // The default for a window without a page, which therefore answers "RESIZE".
    int policy = guiSizeResize;
    (void)onRoot(privateSide, [&](guiHtmlBase* root) { policy = root->getSizePolicy(); });
    result.SetAsString(sstring(guiSizePolicy_name(policy)));
}

// The name is not checked against the page, so a script can get a handle for an element that does
// not exist yet. Null means a wrong argument list or a handle that could not be made.
void control(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    const std::optional<sstring> name = oneString(args);
    if (!name) return;
    if (ScriptObject* object = guiWindow_control(privateSide, *name, nullptr); object != nullptr)
        result.SetAsObject(*object);
}

void onLoad(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    if (pGUI == nullptr || object == nullptr) return;
    // This is a static method, so it can be called before any window has been constructed and has
    // to set the engine itself.
    pGUI->setEngine(object->GetEngine());
    if (!isString(args, 0) || args.size() > 2) return;
    const sstring pattern = args[0]->GetAsString();
    // A pattern alone, or with null, takes away every filter registered under exactly that text.
    // Registering does not replace, so a second filter for a pattern joins the first until this is
    // called.
    if (args.size() == 1 || args[1]->IsNull()) {
        guiFilter_remove(pattern);
        return;
    }
    if (!args[1]->IsObject()) return;
    ScriptObject* filter = args[1]->GetAsObject();
    // A Messages object is kept by reference for looking up message numbers; any other object is
    // kept as a function value to be called with the whole text.
    if (filter != nullptr && istring(filter->getCompName()) == "Messages")
        guiFilter_add(pattern, filter);
    else
        guiFilter_add(pattern, args[1]);
}

struct Method {
    const char* name;
    ScriptMethodFunc function;
};

// The script names of the instance methods with their guarded entry points. "onLoad" is not among
// them because it belongs to the class and is added as a static method.
const Method kMethods[] = {
    {"open", &GuardedMethod<&open>},
    {"show", &GuardedMethod<&show>},
    {"close", &GuardedMethod<&close>},
    {"isOpen", &GuardedMethod<&isOpen>},
    {"load", &GuardedMethod<&load>},
    {"setReturnValue", &GuardedMethod<&setReturnValue>},
    {"isValid", &GuardedMethod<&isValid>},
    {"setMinimumSize", &GuardedMethod<&setSize<&guiHtmlBase::setMinimumSize>>},
    {"setMaximumSize", &GuardedMethod<&setSize<&guiHtmlBase::setMaximumSize>>},
    {"setDefaultSize", &GuardedMethod<&setSize<&guiHtmlBase::setDefaultSize>>},
    {"setResizable", &GuardedMethod<&setResizable>},
    {"setText", &GuardedMethod<&setText>},
    {"loadFile", &GuardedMethod<&loadFile>},
    {"loadBackground", &GuardedMethod<&loadBackground>},
    {"useSystemFont", &GuardedMethod<&useSystemFont>},
    {"setTitle", &GuardedMethod<&setString<&applyTitle>>},
    {"getTitle", &GuardedMethod<&getString<&readTitle>>},
    {"setFocus", &GuardedMethod<&setString<&applyFocus>>},
    {"getFocus", &GuardedMethod<&getString<&readFocus>>},
    {"setEnterControl", &GuardedMethod<&setString<&applyEnter>>},
    {"getEnterControl", &GuardedMethod<&getString<&readEnter>>},
    {"setEscapeControl", &GuardedMethod<&setString<&applyEscape>>},
    {"getEscapeControl", &GuardedMethod<&getString<&readEscape>>},
    {"setSizePolicy", &GuardedMethod<&setString<&applySizePolicy>>},
    {"getSizePolicy", &GuardedMethod<&getSizePolicy>},
    {"control", &GuardedMethod<&control>},
};

// Handed to the destructor's guard as its second argument; it sets the same true that onDestroy
// answers with.
void NeutralTrue(ScriptValue& result) { result.SetAsBool(true); }

}  // namespace

bool guiWindow_onConfigure(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return false;
    scriptClass->SetConstructor(&GuardedMethod<&onCreate>);
    scriptClass->SetDestructor(&GuardedMethod<&onDestroy, &NeutralTrue>);
    for (const Method& method : kMethods) scriptClass->AddMethod(sstring(method.name), method.function);
    scriptClass->AddStaticMethod(sstring("onLoad"), &GuardedMethod<&onLoad>);
    return true;
}

// No private side, no data and data with another mark all come back as null, so callers need a
// single test.
guiWindowRecord* guiWindow_getData(ScriptPrivate* privateSide) {
    if (privateSide == nullptr) return nullptr;
    auto* record = static_cast<guiWindowRecord*>(privateSide->GetPrivateData());
    return record != nullptr && record->magic == kGuiWindowMagic ? record : nullptr;
}

// Answers the element's own script object when it has one, else makes a new GuiControl handle for
// the name. Null means that there is no record or that the handle could not be made.
ScriptObject* guiWindow_control(ScriptPrivate* privateSide, const sstring& name, void** controlData) {
    guiWindowRecord* record = guiWindow_getData(privateSide);
    if (record == nullptr || pGUI == nullptr) return nullptr;
    if (record->root != nullptr) {
        ScriptObject* own = nullptr;
        guiCallback_OnGuiThread([&] {
            if (guiHtml* element = record->root->getNamed(name); element != nullptr) own = element->getCustomObject();
        });
        // No reference is added on this way out and controlData is not written, so a caller that
        // passes it must set it beforehand. The constructor's call cannot end here, as there is no
        // root yet.
        if (own != nullptr) return own;
    }
    ScriptObject* object = record->pageObject->create(sstring("GuiControl"));
    // A failure in creating the object or in reaching its private data ends up as null data, so
    // the one test below covers each step.
    ScriptShared* shared = object != nullptr ? privateSide->GetSharedPrivateMethods(object) : nullptr;
    void* data = shared != nullptr ? shared->GetPrivateData() : nullptr;
    if (data == nullptr) {
        pGUI->logError("GuiWindow::control() - failed to construct GuiControl object\n");
        return nullptr;
    }
    // This reference belongs to the record, so the handle lives at least until onDestroy, even if
    // the script lets go of it.
    object->AddRef();
    // The window's own control is kept apart; the others are given back with the record.
    if (record->windowControl != nullptr) record->controls.push_back(object);
    // The handle keeps the record and a name, not the element. GetControl looks the element up on
    // each use, so the handle still works after the page has been loaded anew.
    guiControl_setPrivateInfo(data, record, name);
    if (controlData != nullptr) *controlData = data;
    return object;
}

guiHtml* GetControl(void* data, const sstring& name) {
    auto* record = static_cast<guiWindowRecord*>(data);
    // The data comes from a control handle as a bare pointer, so the mark is checked before the
    // root is read. A window that has not loaded a page is logged the same way as wrong data.
    if (record == nullptr || record->magic != kGuiWindowMagic || record->root == nullptr) {
        guiLogError("GuiWindow::GetControl() - invalid window data supplied for control %s (0x%08lX)\n", name.c_str(),
                    static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(data)));
        return nullptr;
    }
    // The empty name stands for the page itself; the window control made in the constructor relies
    // on this.
    if (name.getLength() == 0) return record->root;
    guiHtml* element = record->root->getNamed(name);
    if (element == nullptr) guiLogError("GuiWindow::GetControl() - control %s not found in window\n", name.c_str());
    return element;
}

// The page object is lent, with no reference added. Unlike GetControl, this logs nothing when the
// data is wrong.
ScriptObject* GetWindow(void* data) {
    auto* record = static_cast<guiWindowRecord*>(data);
    return record != nullptr && record->magic == kGuiWindowMagic ? record->pageObject : nullptr;
}

// One control object is used again for each current control: it is put in the session and then
// renamed. A script that kept "currentControl" while it stood for one element sees the same object
// stand for the next one.
void guiWindow_SetCurrentControl(ScriptPrivate* privateSide, const sstring& name) {
    guiWindowRecord* record = guiWindow_getData(privateSide);
    if (record == nullptr || record->windowControl == nullptr) return;
    setSessionProperty("currentControl", record->windowControl);
    if (record->windowControlData != nullptr) guiControl_setPrivateName(record->windowControlData, name);
}
