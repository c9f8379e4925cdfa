/*
 * Gives every page element its default behaviour: life cycle, owned child list, and the operations
 * that subclasses override. Searches, form values and flags travel down the tree through the
 * children, while window, page root and inherited font are asked for upwards through the parent,
 * so an element without a parent has neither window nor root here. Elements enter the live
 * registry on construction and leave it last on destruction. Changes to text, size policy or
 * children first drop kept sizes and, where the page is to follow at once, ask the root for a new
 * layout.
 */
#include "admin/gui/element/gui_html.h"

#include <QScrollBar>

#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_live_elements.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/qt_bridge.h"
#include "rez/script_object.h"
#include "runtime/text/istring.h"

// ---- life cycle ----

guiHtml::guiHtml() { guiLiveElements::add(this); }

// The new element has no parent yet. Clone sets it afterwards, so nothing in here may rely on
// reaching the window or the page root.
guiHtml::guiHtml(const guiHtml& other) {
    guiLiveElements::add(this);
    copyFieldsFrom(other);
    copyChildrenFrom(other);
}

// The element must stay registered until the end, because destroyChildWidget asks the registry
// whether this element is still live. Virtual calls made from here run the versions of this class,
// so a subclass has to tear down its own widgets in its own destructor.
guiHtml::~guiHtml() {
    destroyChildWidget();
    deleteChildren();
    guiLiveElements::remove(this);
}

// Without the self check the children would be deleted before they could be cloned. The element
// keeps its own parent and its place in the registry.
guiHtml& guiHtml::operator=(const guiHtml& other) {
    if (&other == this) return *this;
    destroyChildWidget();
    deleteChildren();
    copyFieldsFrom(other);
    copyChildrenFrom(other);
    childrenChanged();
    return *this;
}

guiHtml* guiHtml::Clone(guiHtml* newParent) {
    auto* copy = new guiHtml(*this);
    copy->parent = newParent;
    return copy;
}

// Shared by the copy constructor and assignment, which is why the last fields are reset by hand:
// on assignment they may hold earlier values. Parent and children are left to the callers. A new
// field that a copy should carry has to be added here.
void guiHtml::copyFieldsFrom(const guiHtml& other) {
    alignment = other.alignment;
    requestedSize = other.requestedSize;
    computedSize = other.computedSize;
    expandsChildren = other.expandsChildren;
    expandsWidth = other.expandsWidth;
    expandsHeight = other.expandsHeight;
    activeWidth = other.activeWidth;
    activeHeight = other.activeHeight;
    tabIndex = other.tabIndex;
    rect = other.rect;
    space = other.space;
    divide = other.divide;
    border = other.border;
    borderColorLight = other.borderColorLight;
    borderColor = other.borderColor;
    borderColorDark = other.borderColorDark;
    hasBackgroundColor = other.hasBackgroundColor;
    backgroundColor = other.backgroundColor;
    backgroundImage = other.backgroundImage;
    backgroundPixmap = other.backgroundPixmap;
    backgroundLoaded = other.backgroundLoaded;
    enabled = other.enabled;
    name = other.name;
    onMouseOverText = other.onMouseOverText;
    onMouseOutText = other.onMouseOutText;
    onMouseDownText = other.onMouseDownText;
    onMouseUpText = other.onMouseUpText;
    source = other.source;
    documentPath = other.documentPath;
    caption = other.caption;
    bookmark = other.bookmark;
    useSystemFont = other.useSystemFont;
    captionHeight = other.captionHeight;
    captionWidth = other.captionWidth;
    fontOverride = other.fontOverride;
    // A copy starts without script object and scroll bars, at scroll offset 0, with
    // the default link colours, size policy and tab-order flag.
    scrollX = scrollY = 0;
    textColor = guiColor::Black;
    linkColor = guiColor::BrightBlue;
    activeLinkColor = guiColor::BrightRed;
    sizePolicy = guiSizeResize;
    tabOrderDirty = 1;
}

// Markers are plain words and are copied as such; elements are cloned through the virtual Clone,
// which keeps their real class and makes this element their parent. The order is kept, since
// markers act on their position between elements. Entries go in without childrenChanged, which
// operator= calls once at the end.
void guiHtml::copyChildrenFrom(const guiHtml& other) {
    for (ChildEntry entry : other.children) {
        if (isMarker(entry))
            children.push_back(entry);
        else
            children.push_back(entryOf(asElement(entry)->Clone(this)));
    }
}

void guiHtml::deleteChildren() {
    // Re-read the list each round: a destructor may still look at its parent.
    while (!children.empty()) {
        // The entry leaves the list before its element is deleted, so a destructor that walks the
        // parent's children does not meet the element being destroyed.
        ChildEntry entry = children.back();
        children.pop_back();
        if (!isMarker(entry)) delete asElement(entry);
    }
    childrenChanged();
}

// Takes ownership: deleteChildren will delete the child, so it must come from new and must not sit
// in another element's list.
void guiHtml::appendChild(guiHtml* child) {
    child->parent = this;
    children.push_back(entryOf(child));
    childrenChanged();
}

void guiHtml::appendMarker(guiMarker marker) {
    children.push_back(static_cast<ChildEntry>(marker));
    childrenChanged();
}

// Trailing markers are skipped. With the entries A, B and a paragraph marker, where B holds C, the
// answer is C; if B holds no elements, it is B itself.
guiHtml* guiHtml::getLastChild() {
    for (auto entry = children.rbegin(); entry != children.rend(); ++entry) {
        if (isMarker(*entry)) continue;
        guiHtml* last = asElement(*entry);
        guiHtml* deeper = last->getLastChild();
        return deeper != nullptr ? deeper : last;
    }
    return nullptr;
}

// "  -12px" gives -12 and "Arial" gives 0. A sign without digits, or a number too large for int,
// also gives 0, so callers can't tell these from a written zero.
int guiLeadingNumber(const QString& text) {
    qsizetype end = 0;
    while (end < text.size() && text[end].isSpace()) ++end;
    const qsizetype start = end;
    if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return text.mid(start, end - start).toInt();
}

// ---- simple operations ----

int guiHtml::getType() { return guiTypeHtml; }
guiRect* guiHtml::getRect() { return &rect; }

// Searches depth first, this element before its children, so of several elements with the same
// name the first in page order wins. Elements without a name are passed over, even when the wanted
// name is empty.
guiHtml* guiHtml::getNamed(const sstring& wanted) {
    if (!!name && istring(name) == wanted) return this;
    for (unsigned i = 0; i < children.size(); ++i)
        if (guiHtml* child = getChildElement(i); child != nullptr)
            if (guiHtml* found = child->getNamed(wanted); found != nullptr) return found;
    return nullptr;
}

guiHtml* guiHtml::getBookmarked(const sstring& wanted) {
    if (!!bookmark && istring(bookmark) == wanted) return this;
    for (unsigned i = 0; i < children.size(); ++i)
        if (guiHtml* child = getChildElement(i); child != nullptr)
            if (guiHtml* found = child->getBookmarked(wanted); found != nullptr) return found;
    return nullptr;
}

sstring guiHtml::getName() { return name; }
guiWidget* guiHtml::getTopLevelWidget() { return parent != nullptr ? parent->getTopLevelWidget() : nullptr; }
guiHtmlBase* guiHtml::getBaseHtml() { return parent != nullptr ? parent->getBaseHtml() : nullptr; }
ScriptObject* guiHtml::getCustomObject() { return customObject; }

ScriptObject* guiHtml::buildCustomObject_script() {
    // Element script objects come with the GuiControl class.
    return nullptr;
}

// The size pass may reuse kept results, so the mark must come before the layout request. An
// element outside a page is only marked.
void guiHtml::setCaption(const sstring& text) {
    caption = text;
    captionHeight = 0;
    markSizeChanged();
    if (guiHtmlBase* root = getBaseHtml(); root != nullptr) root->updateLayout(guiLayoutUpdate::PlaceAndRepaint);
}

void guiHtml::onShow() {
    for (unsigned i = 0; i < children.size(); ++i)
        if (guiHtml* child = getChildElement(i)) child->onShow();
}

void guiHtml::setEnabled(int flag) { enabled = flag; }
int guiHtml::isEnabled() { return enabled; }

QFont guiHtml::getDefaultFont(int* size) {
    // Without a font of its own the parent's is returned as it comes, not
    // copied at every level: every text asks for it at each lay-out pass.
    if (!fontOverride && parent != nullptr) return parent->getDefaultFont(size);
    int inheritedSize = 10;
    QFont inherited = parent != nullptr ? parent->getDefaultFont(&inheritedSize) : QFont();
    // Only an element with no parent comes here without an inherited font; it starts from the
    // toolkit's default family at 10 points.
    if (parent == nullptr) inherited.setPointSize(inheritedSize);
    if (!fontOverride) {
        if (size != nullptr) *size = inheritedSize;
        return inherited;
    }
    QString family = inherited.family();
    int pointSize = inheritedSize;
    // Tokens are taken in order and the last of each kind wins: a token starting with a nonzero
    // number sets the size, other text the family. "Courier,12" gives Courier at 12 points, while
    // "Courier" alone keeps the inherited size.
    for (const QString& token : sstoq(fontOverride).split(',')) {
        if (const int value = guiLeadingNumber(token); value != 0)
            pointSize = value;
        else
            family = token;
    }
    QFont font(family, pointSize, QFont::Normal, false);
    normalizeFontHeight(font, pointSize);
    if (size != nullptr) *size = pointSize;
    return font;
}

QWidget* guiHtml::getChildWidget() { return nullptr; }
int guiHtml::getTabIndex() { return tabIndex; }

// A plain element has no value of its own and just hands the same list on to its children, as the
// two methods below do.
void guiHtml::readFormProperty(const guiFormValues& values) {
    for (unsigned i = 0; i < children.size(); ++i)
        if (guiHtml* child = getChildElement(i)) child->readFormProperty(values);
}

void guiHtml::writeFormProperty(guiFormValues& values) {
    for (unsigned i = 0; i < children.size(); ++i)
        if (guiHtml* child = getChildElement(i)) child->writeFormProperty(values);
}

void guiHtml::eraseFormProperty(guiFormValues& names) {
    for (unsigned i = 0; i < children.size(); ++i)
        if (guiHtml* child = getChildElement(i)) child->eraseFormProperty(names);
}

void guiHtml::setUseSystemFont(int flag) {
    useSystemFont = flag;
    for (unsigned i = 0; i < children.size(); ++i)
        if (guiHtml* child = getChildElement(i)) child->setUseSystemFont(flag);
}

void guiHtml::triggerNow() {}

guiHtml* guiHtml::findWidget(QWidget* widget) {
    // Elements without a control answer null from getChildWidget, so a null argument would
    // otherwise match the first of them.
    if (widget == nullptr) return nullptr;
    if (getChildWidget() == widget) return this;
    for (unsigned i = 0; i < children.size(); ++i)
        if (guiHtml* child = getChildElement(i))
            if (guiHtml* found = child->findWidget(widget)) return found;
    return nullptr;
}

guiSizePolicy guiHtml::getSizePolicy() { return sizePolicy; }

void guiHtml::setSizePolicy(guiSizePolicy policy) {
    sizePolicy = policy;
    markSizeChanged();
    if (guiHtmlBase* root = getBaseHtml(); root != nullptr) root->updateLayout(guiLayoutUpdate::PlaceAndRepaint);
}

void guiHtml::createChildWidget() {}

void guiHtml::destroyChildWidget() {
    // The window hears of it first, while the element still has its scroll bars, script object and
    // children.
    if (guiWidget* widget = getTopLevelWidget(); widget != nullptr) widget->onHtmlDestroy(this);
    delete horzScrollBar;
    horzScrollBar = nullptr;
    delete vertScrollBar;
    vertScrollBar = nullptr;
    if (customObject != nullptr) {
        ScriptObject* object = customObject;
        // The field is cleared before the call to the script thread, so if this method is entered
        // again meanwhile, the reference is not released twice. The object is also unmapped before
        // its reference goes.
        customObject = nullptr;
        if (pGUI != nullptr) {
            pGUI->mapObject(object, nullptr);
            (void)pGUI->runOnScriptThread(object, [object] { object->ReleaseRef(); }, guiScriptWait::HoldToolkitEvents);
        }
    }
    // The token is taken while the element surely exists; after a child's handler has run, only
    // the token may be consulted until the check has passed. The loop goes by index and reads the
    // size anew each round, so a list changed by a handler leaves no stale iterator.
    const guiLiveElements::Token self = guiLiveElements::tokenOf(this);
    for (unsigned i = 0; i < children.size(); ++i) {
        if (guiHtml* child = getChildElement(i)) child->destroyChildWidget();
        // A child's handler ("eDestroy") may have let the whole page go.
        if (!guiLiveElements::isLive(self)) return;
    }
}

// ---- names for the dump ----

const char* guiHtml_typeName(int type) {
    switch (type) {
    case guiTypeHtml: return "HTML";
    case guiTypeBase: return "BASE";
    case guiTypeForm: return "FORM";
    case guiTypeImage: return "IMAGE";
    case guiTypeText: return "TEXT";
    case guiTypeControl: return "CONTROL";
    case guiTypeFrameset: return "FRAMESET";
    default: return "UNKNOWN";
    }
}

// An element entry, or any other word that is not listed, gives "UNKNOWN".
const char* guiHtml_markerName(guiHtml::ChildEntry marker) {
    switch (marker) {
    case guiMarkerNull: return "NULL";
    case guiMarkerParagraph: return "PARAGRAPH";
    case guiMarkerLineBreak: return "LINEBREAK";
    case guiMarkerAlignLeft: return "ALIGN:LEFT";
    case guiMarkerAlignCenter: return "ALIGN:CENTER";
    case guiMarkerAlignRight: return "ALIGN:RIGHT";
    default: return "UNKNOWN";
    }
}
