/*
 * Ties a page element to an instance of a script class and carries events and painting between the
 * GUI thread and the script thread. setCompName creates the instance with its toolkit and "mouse"
 * objects; events then go through raise to guiCallback_CallCustom, which has onCallback publish
 * the pointer position and paint properties before the handler runs. paintTo opens the toolkit,
 * raises "ePaint", replays the drawing asked for and closes it. destroyChildWidget raises
 * "eDestroy" before releaseScriptSide gives the objects back. A handler may destroy its own
 * element, so paintTo and destroyChildWidget check guiLiveElements before going on.
 */
#include "admin/gui/component/gui_html_custom.h"

#include <QPainter>
#include <QRegion>

#include "admin/components/frame/method_guard.h"
#include "admin/gui/component/gui_toolkit.h"
#include "admin/gui/element/gui_callback.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_live_elements.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/qt_bridge.h"
#include "admin/gui/script/gui_control.h"
#include "rez/script_args.h"
#include "rez/script_engine.h"
#include "rez/script_object.h"
#include "rez/script_value.h"
#include "rez/services/plugin_platform.h"

namespace {

bool isIdentifierStart(unsigned short unit) {
    return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') || unit == '_' || unit == '$';
}

// Only a plain identifier reaches the engine as a class name.
bool isIdentifier(const sstring& name) {
    // The length test must come first, as name[0] needs a character. "Clock2" passes; "2Clock"
    // fails here and "a.b" fails in the loop at the dot.
    if (name.getLength() == 0 || !isIdentifierStart(name[0])) return false;
    for (unsigned i = 1; i < name.getLength(); ++i)
        if (!isIdentifierStart(name[i]) && !(name[i] >= '0' && name[i] <= '9')) return false;
    return true;
}

// Script thread.
void setValue(ScriptObject* object, const sstring& name, const std::function<void(ScriptValue&)>& fill) {
    // The value is only a carrier: it is made by the object's own engine and handed back to that
    // engine after SetProperty. Without an engine or a value the property stays as it was.
    ScriptEngine* engine = object->GetEngine();
    ScriptValue* value = engine != nullptr ? engine->NewScriptValue() : nullptr;
    if (value == nullptr) return;
    fill(*value);
    object->SetProperty(name, *value);
    engine->DeleteScriptValue(value);
}

// A call reaches the script thread through a component's object (the
// instance), never through a plain object such as "mouse".
void releaseOnScriptThread(ScriptObject* object, ScriptObject* through) {
    // The reference is dropped on the script thread, so "through" must still be usable when the
    // call is made.
    if (object == nullptr || through == nullptr || pGUI == nullptr) return;
    (void)pGUI->runOnScriptThread(through, [object] { object->ReleaseRef(); }, guiScriptWait::HoldToolkitEvents);
}

// An integer, or the number in a text ('%' anywhere makes it a percentage);
// false leaves the size alone.
bool sizeArgument(ScriptArgs& args, unsigned index, std::int32_t* unit, std::uint32_t* value) {
    if (static_cast<unsigned>(args.size()) <= index) return false;
    ScriptValue& argument = *args[index];
    long number = 0;
    bool percent = false;
    if (argument.IsInt()) {
        number = argument.GetAsInt();
    } else if (argument.IsString()) {
        const sstring text = argument.GetAsString();
        // "50%" gives 50 in percent units and "200" gives 200 pixels. A number of zero or less is
        // stored as 0 with guiUnitUnbound, so it lifts the size instead of being refused.
        number = guiLeadingNumber(sstoq(text));
        percent = text.find(static_cast<unsigned short>('%')) != sstring::npos;
    } else {
        return false;
    }
    *value = number > 0 ? static_cast<std::uint32_t>(number) : 0;
    *unit = *value == 0 ? guiUnitUnbound : (percent ? guiUnitPercent : guiUnitPixels);
    return true;
}

// The script method "setSize". Arguments are read on the script thread, and the element is looked
// up and changed on the GUI thread. Each axis stands alone: one whose argument is missing or of
// another type keeps its former size.
void setSize(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    guiSizeRequest wanted;
    const bool width = sizeArgument(args, 0, &wanted.unitX, &wanted.x);
    const bool height = sizeArgument(args, 1, &wanted.unitY, &wanted.y);
    if (pGUI == nullptr) return;
    guiHtmlBase* root = nullptr;
    guiCallback_OnGuiThread([&] {
        // The lookup relies on the mapObject call in setCompName. After releaseScriptSide has
        // unmapped the instance no element is found, root stays null and no layout is asked for.
        guiHtml* element = pGUI->elementOf(object);
        if (element == nullptr) return;
        if (width) {
            element->requestedSize.unitX = wanted.unitX;
            element->requestedSize.x = wanted.x;
        }
        if (height) {
            element->requestedSize.unitY = wanted.unitY;
            element->requestedSize.y = wanted.y;
        }
        element->markSizeChanged();
        root = element->getBaseHtml();
    });
    if (root != nullptr) (void)pGUI->getThread()->callUpdateLayout(root, guiLayoutUpdate::PlaceAndRepaint);
}

}  // namespace

// The listening test comes first, so onCallback's trip to the script thread is made only for an
// event that has a handler. The element is not touched after the handler, which may have destroyed
// it.
bool guiCallback_CallCustom(guiHtmlCustom* element, ScriptObject* target, sstring text, ScriptObject* session) {
    if (target == nullptr || !target->isListeningForEvent(guiCallback_StripEventName(text))) return true;
    element->onCallback();
    const guiCallAnswer answer = guiCallback_CallEventAnswer(element, target, text, session);
    return answer.flag.value_or(true);
}

// A copy makes its own instance once it is in a page (Clone); it gets no
// parameters, which only the parser gives.
guiHtmlCustom::guiHtmlCustom(const guiHtmlCustom& other) : guiHtml(other), componentClass(other.componentClass) {}

// Raises no "eDestroy"; after destroyChildWidget has released the objects this finds null pointers
// and does nothing.
guiHtmlCustom::~guiHtmlCustom() { releaseScriptSide(); }

guiHtmlCustom& guiHtmlCustom::operator=(const guiHtml& other) {
    if (&other == this) return *this;
    guiHtml::operator=(other);
    if (auto* custom = dynamic_cast<const guiHtmlCustom*>(&other); custom != nullptr) {
        // The old objects must go before setCompName, which overwrites the pointers without
        // releasing what they held.
        releaseScriptSide();
        if (custom->componentClass.getLength() != 0 && getBaseHtml() != nullptr) setCompName(custom->componentClass);
        // Needed for an element outside a page: setCompName was skipped there, and the name must
        // still be kept for a later Clone.
        componentClass = custom->componentClass;
    }
    return *this;
}

guiHtml* guiHtmlCustom::Clone(guiHtml* newParent) {
    auto* copy = new guiHtmlCustom(*this);
    // The parent is set first because getBaseHtml, and through it the page object that setCompName
    // needs, depends on it.
    copy->setParent(newParent);
    if (componentClass.getLength() != 0 && copy->getBaseHtml() != nullptr) copy->setCompName(componentClass);
    return copy;
}

// Can be called repeatedly. The members are cleared before any reference is dropped, so code that
// reenters the element meanwhile sees no instance, and the instance is unmapped so a late
// "setSize" finds no element.
void guiHtmlCustom::releaseScriptSide() {
    if (toolkit != nullptr) {
        DestroyToolkit(toolkit, this);
        toolkit = nullptr;
    }
    ScriptObject* instance = customObject;
    ScriptObject* pointer = mouse;
    customObject = nullptr;
    mouse = nullptr;
    if (instance == nullptr) return;
    if (pGUI != nullptr) pGUI->mapObject(instance, nullptr);
    // The pointer object goes first, because its release travels through the instance, whose own
    // reference is dropped last.
    releaseOnScriptThread(pointer, instance);
    releaseOnScriptThread(instance, instance);
}

guiSizeRequest guiHtmlCustom::getLayoutRequest() {
    guiSizeRequest request = requestedSize;
    // After setSize(200, "50%") the width request also gets cxMin 200, while the percentage height
    // sets no minimum.
    if (requestedSize.unitX == guiUnitPixels) request.cxMin = static_cast<std::int32_t>(requestedSize.x);
    if (requestedSize.unitY == guiUnitPixels) request.cyMin = static_cast<std::int32_t>(requestedSize.y);
    return request;
}

// The name is kept even when creation fails. The work on the script thread fills local variables
// by reference, so it has to be finished before this method goes on.
void guiHtmlCustom::setCompName(const sstring& name) {
    componentClass = name;
    guiHtmlBase* root = getBaseHtml();
    ScriptObject* page = root != nullptr ? root->getPageObject() : nullptr;
    ScriptObject* instance = nullptr;
    if (isIdentifier(name) && page != nullptr && pGUI != nullptr) {
        (void)pGUI->runOnScriptThread(
            page,
            [&] {
                // The search begins at the page's parent, not the page itself, and the nearest
                // scope able to create the class wins.
                for (ScriptObject* scope = page->GetParent(); scope != nullptr && instance == nullptr;
                     scope = scope->GetParent())
                    instance = scope->create(name);
                if (instance == nullptr) return;
                // This is the element's own reference, given back by releaseScriptSide.
                instance->AddRef();
                pGUI->mapObject(instance, this);
                FleshInControlObject(instance, this);
                instance->AddMethod(sstring("setSize"), instance, &GuardedMethod<&setSize>);
                toolkit = BuildToolkit(this, root);
                if (pGUI->getPlatform() != nullptr) mouse = pGUI->getPlatform()->NewScriptObject(page->GetEngine());
                if (mouse != nullptr) {
                    mouse->AddRef();
                    setValue(mouse, sstring("x"), [](ScriptValue& v) { v.SetAsInt(0); });
                    setValue(mouse, sstring("y"), [](ScriptValue& v) { v.SetAsInt(0); });
                }
                setValue(instance, sstring("toolkit"), [&](ScriptValue& v) {
                    if (toolkit != nullptr) v.SetAsObject(*toolkit); else v.SetAsNull();
                });
                setValue(instance, sstring("mouse"), [&](ScriptValue& v) {
                    if (mouse != nullptr) v.SetAsObject(*mouse); else v.SetAsNull();
                });
            },
            guiScriptWait::PumpToolkitEvents);
    }
    if (instance == nullptr) {
        if (pGUI != nullptr) pGUI->logError("guiHtmlCustom: unable to construct instance of component %s\n", name.c_str());
        return;
    }
    // Set last: until now raise sees no instance, so no event reaches a component whose properties
    // are still being filled in.
    customObject = instance;
}

// Parameters become text properties of the instance, so setCompName must have succeeded before;
// otherwise they are dropped.
void guiHtmlCustom::setParam(const sstring& name, const sstring& value) {
    ScriptObject* instance = customObject;
    if (instance == nullptr || pGUI == nullptr) return;
    (void)pGUI->runOnScriptThread(
        instance, [&] { setValue(instance, name, [&](ScriptValue& v) { v.SetAsString(value); }); },
        guiScriptWait::HoldToolkitEvents);
}

// Separate from setCompName, so parameters set between the two calls are already in place when the
// handler runs.
void guiHtmlCustom::notifyOnCreate() { (void)raise("eCreate"); }

// No instance counts as consent, the same answer as a missing handler.
bool guiHtmlCustom::raise(const char* event) {
    if (customObject == nullptr || pGUI == nullptr) return true;
    return guiCallback_CallCustom(this, customObject, sstring(event), pGUI->getSession());
}

void guiHtmlCustom::onCallback() {
    ScriptObject* pointer = mouse;
    // During a paint the first handler to run takes the "color" and "rect" properties along, which
    // saves FlushToolkitProperties a second trip.
    ScriptObject* paintKit = toolkit != nullptr && ToolkitPropertiesReady(toolkit) ? toolkit : nullptr;
    if ((pointer == nullptr && paintKit == nullptr) || customObject == nullptr || pGUI == nullptr) return;
    // Copied here so that the script thread does not read the members.
    const int x = lastMouseX;
    const int y = lastMouseY;
    (void)pGUI->runOnScriptThread(
        customObject,
        [&] {
            if (paintKit != nullptr) SetToolkitProperties(paintKit);
            if (pointer == nullptr) return;
            setValue(pointer, sstring("x"), [&](ScriptValue& v) { v.SetAsInt(x); });
            setValue(pointer, sstring("y"), [&](ScriptValue& v) { v.SetAsInt(y); });
        },
        guiScriptWait::HoldToolkitEvents);
}

void guiHtmlCustom::paintTo(QPainter* painter, int dx, int dy, guiWidget* widget, const QRegion* region) {
    guiPaintBox box;
    if (!paintBoxTo(painter, dx, dy, widget, region, &box)) return;
    if (customObject != nullptr && toolkit != nullptr) {
        guiRect clientRect;
        clientRect.x = box.content.x();
        clientRect.y = box.content.y();
        clientRect.cx = box.content.width();
        clientRect.cy = box.content.height();
        // The toolkit keeps pointers to the painter and to box.area, both valid only during this
        // call, hence the CloseToolkit below.
        OpenToolkit(toolkit, this, painter, &box.area, &clientRect);
        (void)raise("ePaint");
        // While the handler ran, the window may have been closed and this element
        // destroyed with it (its toolkit already closed): nothing of it is left to paint.
        if (!guiLiveElements::isLive(this)) return;
        // No "ePaint" handler took the paint's properties with its call.
        FlushToolkitProperties(toolkit);
        // Must precede CloseToolkit, which discards whatever drawing is still waiting.
        ReplayToolkit(toolkit);
        CloseToolkit(toolkit, this);
        // The handler's drawing may have moved the clipping.
        painter->setClipRegion(box.area);
    }
    paintCornerTo(painter, dx, dy, widget, &box.area);
}

void guiHtmlCustom::destroyChildWidget() {
    // A close that reaches this element again while its handler runs lets the
    // instance go without telling it twice.
    if (customObject != nullptr && getBaseHtml() != nullptr) {
        if (!destroying) {
            destroying = true;
            // Taken while the element surely exists; after the handler only this token may be
            // consulted, since the members may be gone.
            const guiLiveElements::Token self = guiLiveElements::tokenOf(this);
            (void)raise("eDestroy");
            if (!guiLiveElements::isLive(self)) return;
            destroying = false;
        }
        releaseScriptSide();
    }
    guiHtml::destroyChildWidget();
}

void guiHtmlCustom::invalidate(const guiRect* area) {
    guiRect whole;
    getRectInWidget(&whole);
    guiWidget* widget = getTopLevelWidget();
    if (widget == nullptr) return;
    if (area == nullptr) {
        widget->update(whole.x, whole.y, whole.cx, whole.cy);
        return;
    }
    const int inset = static_cast<int>(border) + space;
    // The area counts from inside border and spacing. With the element at 100,50, border 1 and
    // space 4, an area at 10,20 is updated at 115,75 in the widget.
    widget->update(area->x + whole.x + inset, area->y + whole.y + inset, area->cx, area->cy);
}

void guiHtmlCustom::onMouseOn() { (void)raise("eMouseOver"); }
void guiHtmlCustom::onMouseOff() { (void)raise("eMouseOut"); }
void guiHtmlCustom::onMouseUp() { (void)raise("eMouseUp"); }

void guiHtmlCustom::onMouseMove(int x, int y) {
    // Stored before raise, because onCallback publishes these members; the over, out and up events
    // carry no position and reuse the last one.
    lastMouseX = x;
    lastMouseY = y;
    (void)raise("eMouseMove");
}

void guiHtmlCustom::onMouseDown(int x, int y) {
    lastMouseX = x;
    lastMouseY = y;
    (void)raise("eMouseDown");
}
