// What the user does to an element: hit tests, mouse operations that turn markup
// mouse attributes into script events, hyperlinks ("event://" texts and file
// links with frame targets), Return/Enter and Escape, scrolling.
#include "admin/gui/element/gui_callback.h"
#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_live_elements.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/gui_component.h"
#include "rez/script_object.h"
#include "runtime/text/istring.h"

namespace {

// Returns -1 for a unit that is no hex digit, which the decoder uses as its test for a well-formed
// escape.
int hexValue(unsigned short unit) {
    if (unit >= '0' && unit <= '9') return unit - '0';
    if (unit >= 'A' && unit <= 'F') return unit - 'A' + 10;
    if (unit >= 'a' && unit <= 'f') return unit - 'a' + 10;
    return -1;
}

// Turns "%41" into "A" (4 * 16 + 1 = 65). A "%" without two hex digits after it is copied as it
// stands, also at the end of the text. The output is not scanned again, so "%2541" becomes "%41"
// and no more.
void decodePercentEscapes(sstring& url) {
    sstring out;
    const unsigned length = url.getLength();
    for (unsigned i = 0; i < length; ++i) {
        if (url[i] == '%' && i + 2 < length && hexValue(url[i + 1]) >= 0 &&
            hexValue(url[i + 2]) >= 0) {
            out += static_cast<unsigned short>(hexValue(url[i + 1]) * 16 + hexValue(url[i + 2]));
            i += 2;
            continue;
        }
        out += url[i];
    }
    url = out;
}

const sstring kEventScheme("event://");

}  // namespace

// The children are asked first, in list order, and the first hit wins; this element's own
// rectangle is tested last. Rectangles are relative to the parent, so with x = 30, rect.x = 10 and
// scrollX = 5 a child is asked about 25. On a hit the coordinates become relative to the element
// returned; on a miss they are left alone.
guiHtml* guiHtml::hitTest(int* x, int* y) {
    for (unsigned i = 0; i < getChildCount(); ++i) {
        guiHtml* child = getChildElement(i);
        if (child == nullptr) continue;
        int cx = *x + scrollX - rect.x;
        int cy = *y + scrollY - rect.y;
        if (guiHtml* hit = child->hitTest(&cx, &cy); hit != nullptr) {
            *x = cx;
            *y = cy;
            return hit;
        }
    }
    if (canHitTest() && rect.contains(*x, *y)) {
        *x -= rect.x;
        *y -= rect.y;
        return this;
    }
    return nullptr;
}

// Without a text for the mouse entering or leaving, an element is passed over and the hit goes to
// an ancestor that has one.
bool guiHtml::canHitTest() { return !!onMouseOverText || !!onMouseOutText; }

void guiHtml::onMouseOn() { (void)onEvent(!onMouseOverText ? sstring("event://eMouseOver") : onMouseOverText, getCustomObject()); }
void guiHtml::onMouseOff() { (void)onEvent(!onMouseOutText ? sstring("event://eMouseOut") : onMouseOutText, getCustomObject()); }
void guiHtml::onMouseMove(int, int) { (void)onEvent(sstring("event://eMouseMove"), getCustomObject()); }
void guiHtml::onMouseUp() { (void)onEvent(!onMouseUpText ? sstring("event://eMouseUp") : onMouseUpText, getCustomObject()); }
void guiHtml::onMouseDown(int, int) {
    (void)onEvent(!onMouseDownText ? sstring("event://eMouseDown") : onMouseDownText, getCustomObject());
}

// The rectangles setRect computes do not contain the scroll offset. It is run again at the same
// place so that the setRect of each element below is called with the new offset in force.
void guiHtml::onScrollX(int value) {
    if (value == scrollX) return;
    scrollX = value;
    guiRect place = rect;
    setRect(&place);
    if (guiWidget* widget = getTopLevelWidget(); widget != nullptr) widget->update();
}

void guiHtml::onScrollY(int value) {
    if (value == scrollY) return;
    scrollY = value;
    guiRect place = rect;
    setRect(&place);
    if (guiWidget* widget = getTopLevelWidget(); widget != nullptr) widget->update();
}

// When the first try is not handled, the page gets a turn of its own, unless the object was the
// page already. The text goes on by value because onHyperlink decodes its copy in place; the
// second try starts from the undecoded text again.
int guiHtml::onEvent(sstring text, ScriptObject* object) {
    if (onHyperlink(text, object) != 0) return 1;
    guiHtmlBase* root = getBaseHtml();
    if (object != nullptr && (root == nullptr || object != root->getPageObject())) return onHyperlink(text, nullptr);
    return 0;
}

// A leading "{name}" selects the target: "{main}a.html" gives target "main" and link "a.html".
// Decoding runs first, so escaped braces count too. Without a closing brace the whole text stays
// the link and the target is "_self".
int guiHtml::onHyperlink(sstring url, ScriptObject* object) {
    decodePercentEscapes(url);
    sstring target("_self");
    if (url.getLength() != 0 && url[0u] == '{') {
        const unsigned close = url.find(static_cast<unsigned short>('}'));
        if (close != sstring::npos) {
            target = url.subString(1, close - 1);
            url = url.subString(close + 1);
        }
    }
    if (url.find(kEventScheme) != sstring::npos) return onHyperlinkAction(url, target, object);
    return onHyperlinkFile(url, target);
}

int guiHtml::onHyperlinkAction(sstring& url, sstring& target, ScriptObject* object) {
    const unsigned scheme = url.find(kEventScheme);
    if (scheme == sstring::npos) return 0;
    // The scheme may stand anywhere in the link; what precedes it is dropped.
    const sstring text = url.subString(scheme + kEventScheme.getLength());
    if (text.getLength() == 0) return 0;
    const sstring name = guiCallback_StripEventName(text);
    ScriptObject* handler = nullptr;
    // The element's object comes before the page, but only if it listens for this event. The
    // stripped name serves for that question, while the call below gets the full text.
    if (object != nullptr && object->isListeningForEvent(name)) {
        handler = object;
    } else {
        guiHtmlBase* root = getBaseHtml();
        ScriptObject* page = root != nullptr ? root->getPageObject() : nullptr;
        if (page == nullptr || !page->isListeningForEvent(name)) return 0;
        handler = page;
    }
    sstring answer = guiCallback_CallEvent(this, handler, text, pGUI != nullptr ? pGUI->getSession() : nullptr);
    // The handler may have replaced the page or closed the window: an element
    // that is gone loads nothing.
    if (!guiLiveElements::isLive(this)) return 1;
    // An answer is a file link for the same target. It goes straight to the loader, without
    // percent decoding or a look for "{name}".
    if (answer.getLength() != 0) return onHyperlinkFile(answer, target);
    return 1;
}

int guiHtml::onHyperlinkFile(sstring& url, sstring& target) {
    guiHtml* destination = nullptr;
    if (takesOwnLinks() && (target.getLength() == 0 || target == "_self")) {
        destination = this;
    } else {
        const istring wanted(target);
        // The search starts at this element, so one that has a name is its own "_parent".
        if (wanted == "_parent") {
            for (guiHtml* at = this; at != nullptr && destination == nullptr; at = at->parent)
                if (at->name.getLength() != 0) destination = at;
        } else if (wanted == "_top") {
            destination = getBaseHtml();
        } else if (target.getLength() != 0 && wanted != "_self") {
            if (guiHtmlBase* root = getBaseHtml(); root != nullptr) destination = root->getNamed(target);
        }
    }
    // Also reached when a named target was not found: the nearest frame around this element,
    // meaning a direct child of one that holds frames, takes the link, and failing that the root
    // does.
    if (destination == nullptr) {
        for (guiHtml* at = this; at != nullptr && destination == nullptr; at = at->parent)
            if (at->parent != nullptr && at->parent->holdsFrames()) destination = at;
    }
    if (destination == nullptr) destination = getBaseHtml();
    if (destination == nullptr) return 0;
    return destination->loadFile(url);
}

// An element that is not the Enter control hands the key to the root, whose override decides. The
// control itself is triggered by a post to the GUI thread object instead of a direct call.
int guiHtml::onEnter() {
    guiHtmlBase* root = getBaseHtml();
    if (root == nullptr) return 0;
    if (name.getLength() == 0 || istring(name) != root->getEnterControl()) return root->onEnter();
    if (pGUI != nullptr) pGUI->getThread()->postTrigger(this);
    return 1;
}

// Unlike onEnter, this does not pass the key on: 0 tells the caller that this element is not the
// Escape control.
int guiHtml::onEscape() {
    guiHtmlBase* root = getBaseHtml();
    if (root == nullptr || name.getLength() == 0 || istring(name) != root->getEscapeControl()) return 0;
    if (pGUI != nullptr) pGUI->getThread()->postTrigger(this);
    return 1;
}

void guiHtml::setCurrent() {
    if (pGUI == nullptr || getBaseHtml() == nullptr) return;
    // The state is collected here, before the switch to the script thread. The lambda refers to
    // locals of this function, so the call has to wait until it has run.
    const guiCurrentState state = guiCallback_CurrentOf(this);
    ScriptObject* session = pGUI->getSession();
    if (session == nullptr) return;
    (void)pGUI->runOnScriptThread(session, [&] { guiCallback_ApplyCurrent(state, session); },
                                  guiScriptWait::HoldToolkitEvents);
}
