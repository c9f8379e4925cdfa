/*
 * Gives scripts a drawing object that works only while its custom element paints. BuildToolkit
 * makes the object and binds its record to the element; OpenToolkit lends it the painter, region
 * and client rectangle, and CloseToolkit takes them back. Calls from the script thread during a
 * paint are queued in the record and replayed on the GUI thread in the order asked; other calls
 * cross to the GUI thread directly. Unsuitable arguments make a method return without drawing.
 * recordsLock covers the map from object to record, and drawsLock the queue of one record.
 */
#include "admin/gui/component/gui_toolkit.h"

#include <QPainter>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "admin/components/frame/method_guard.h"
#include "admin/gui/component/gui_html_custom.h"
#include "admin/gui/component/gui_image.h"
#include "admin/gui/element/gui_callback.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_html_text.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/element/gui_markup_values.h"
#include "admin/gui/qt_bridge.h"
#include "rez/script_args.h"
#include "rez/script_class.h"
#include "rez/script_engine.h"
#include "rez/script_object.h"
#include "rez/script_private.h"
#include "rez/script_value.h"
#include "rez/services/plugin_platform.h"

namespace {

// The record of each toolkit object, so the element side finds it from the
// object alone (the element keeps only the object).
std::mutex recordsLock;
// Created at first use; callers hold recordsLock while they touch the map.
std::map<ScriptObject*, guiToolkitRecord*>& records() {
    static std::map<ScriptObject*, guiToolkitRecord*> map;
    return map;
}

// The lock covers the lookup only, not the use of the record afterwards. Null means the object is
// no toolkit or its record is already gone.
guiToolkitRecord* recordOf(ScriptObject* toolkit) {
    std::lock_guard<std::mutex> guard(recordsLock);
    const auto found = records().find(toolkit);
    return found != records().end() ? found->second : nullptr;
}

void setProperty(ScriptObject* object, const char* name, const std::function<void(ScriptValue&)>& fill) {
    guiToolkit_withValue(object, [&](ScriptValue& value) {
        fill(value);
        object->SetProperty(sstring(name), value);
    });
}

// Script null is refused explicitly, because callers go on to use the object.
bool isObject(ScriptValue& value) { return value.IsObject() && !value.IsNull(); }

// The area of fill and drawText in widget coordinates, cut to the paint region.
QRect drawingArea(const guiToolkitRecord& record, const RectArgument& wanted) {
    const guiRect& client = record.clientRect;
    int left = 0, top = 0, width = client.cx, height = client.cy;
    // A missing side falls back to the client area: left and top to 0, width and height to the
    // full client size.
    const int asked[4] = {wanted.left ? static_cast<int>(*wanted.left) : 0,
                          wanted.top ? static_cast<int>(*wanted.top) : 0,
                          wanted.width ? static_cast<int>(*wanted.width) : client.cx,
                          wanted.height ? static_cast<int>(*wanted.height) : client.cy};
    // Only a positive left moves the edge. In a client 200 wide, left 20 and width 50 give 20 to
    // 70; left -10 and width 50 give 0 to 40, so the part outside is cut off and not shifted in.
    if (left < asked[0]) {
        width -= asked[0] - left;
        left = asked[0];
    }
    if (top < asked[1]) {
        height -= asked[1] - top;
        top = asked[1];
    }
    const int right = std::min(left + width, asked[0] + asked[2]);
    const int bottom = std::min(top + height, asked[1] + asked[3]);
    // Width or height can come out zero or negative, as with a left of 250 in a client 200 wide,
    // where the width is -50. Callers must test for that before drawing.
    QRect area(left + client.x, top + client.y, right - left, bottom - top);
    if (record.paintRegion != nullptr) area = area.intersected(record.paintRegion->boundingRect());
    return area;
}

// The records that keep drawing now: GUI thread, empty but while a custom
// element paints.
std::vector<guiToolkitRecord*>& recordingRecords() {
    // Allocated once and kept for the whole run, so no destructor touches it at exit.
    static auto* list = new std::vector<guiToolkitRecord*>();
    return *list;
}

void replay(guiToolkitRecord& record) {
    std::vector<std::function<void(guiToolkitRecord&)>> draws;
    {
        // The queue is swapped out under the lock and run after it is released, so the script
        // thread can go on adding draws meanwhile and each draw is run once.
        std::lock_guard<std::mutex> guard(record.drawsLock);
        draws.swap(record.draws);
    }
    // Without a painter the draws taken out are dropped, since there is nothing left to draw on.
    if (record.painter == nullptr) return;
    for (const auto& draw : draws) draw(record);
}

// Runs the drawing on the GUI thread while the element paints. Asked for by
// the script thread inside the paint, it is kept and made when the paint
// handler is done: the draw must then hold its arguments by value.
// Script thread, while the element paints: keeps the work to be made on the GUI
// thread when the paint handler is done (or before any other work reaches it);
// false when the element does not paint now.
template <typename Work>
bool keptWhilePainting(guiToolkitRecord& record, Work&& work) {
    // A cheap first test without the lock. Callers have already checked pGUI; on the GUI thread
    // itself nothing needs to be kept, as the work can run at once.
    if (!record.recording.load() || pGUI->getThread()->onGuiThread()) return false;
    std::lock_guard<std::mutex> guard(record.drawsLock);
    // Tested again under the lock because CloseToolkit clears the flag and the queue under the
    // same lock. Otherwise work could be added just after the clearing and stay behind for the
    // next paint.
    if (!record.recording.load()) return false;
    record.draws.emplace_back(std::forward<Work>(work));
    return true;
}

// Pass canWait as false for a draw that captures by reference: it then runs before this call
// returns instead of joining the queue.
template <typename Draw>
void whilePainting(ScriptPrivate* privateSide, Draw&& draw, bool canWait = true) {
    guiToolkitRecord* record = guiToolkit_getData(privateSide);
    if (record == nullptr || pGUI == nullptr) return;
    // The draw is moved from only when it has really been queued; when false comes back it is
    // intact and used below.
    if (canWait && keptWhilePainting(*record, std::forward<Draw>(draw))) return;
    guiCallback_OnGuiThread([&] {
        // Outside a paint the painter is null and the call draws nothing.
        if (record->painter != nullptr) draw(*record);
    });
}

// A rect argument that is a plain object is read first, running no script; any
// other is read the generic way after the colour, in the order the calls had.
std::optional<RectArgument> plainRect(LibManager& libs, guiToolkitRecord* record, ScriptValue& value) {
    return record != nullptr ? record->arguments.plainRect(libs, value) : std::nullopt;
}

// ---- methods ----

void fill(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    if (args.size() > 2 || (args.size() >= 1 && !args[0]->IsString())) return;
    guiToolkitRecord* record = guiToolkit_getData(privateSide);
    if (record == nullptr) return;
    // With no rect argument an empty RectArgument stands in, which drawingArea turns into the
    // whole client area. The value is therefore missing only when a second argument exists, which
    // makes args[1] valid in the tests below.
    std::optional<RectArgument> wanted = args.size() == 2 ? plainRect(libs, record, *args[1]) : RectArgument{};
    if (!wanted && !isObject(*args[1])) return;
    const QColor colour = record->arguments.colour(libs, args, object, true);
    if (!wanted) wanted = guiToolkitArguments::readRect(*args[1]);
    // Colour and rect are captured by value, because the draw may run after this method has
    // returned.
    whilePainting(privateSide, [colour, wanted = *wanted](guiToolkitRecord& record) {
        const QRect area = drawingArea(record, wanted);
        if (area.width() <= 0 || area.height() <= 0) return;
        // one rectangle: no region to build, and the painter's solid-colour fill
        record.painter->fillRect(area, colour);
    });
}

void drawLine(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    if ((args.size() != 5 && args.size() != 6) || !args[0]->IsString()) return;
    double point[4];
    for (unsigned i = 0; i < 4; ++i) {
        const std::optional<double> value = guiToolkitArguments::number(*args[i + 1]);
        if (!value) return;
        point[i] = *value;
    }
    if (args.size() == 6 && !args[5]->IsInt()) return;
    // The number is used as a Qt pen style, held to 0 to 5: 9 becomes 5 and -1 becomes 0, which
    // draws no line. Left out, it is 1, a solid line.
    const int style = args.size() == 6 ? std::clamp(static_cast<int>(args[5]->GetAsInt()), 0, 5) : 1;
    guiToolkitRecord* record = guiToolkit_getData(privateSide);
    if (record == nullptr) return;
    const QColor colour = record->arguments.colour(libs, args, object, false);
    whilePainting(privateSide, [colour, style, point](guiToolkitRecord& record) {
        const int x = record.clientRect.x, y = record.clientRect.y;
        // Saved and restored so the pen does not carry over to later draws on the same painter.
        // Pen width 0 is Qt's cosmetic pen, one pixel wide whatever the scale.
        record.painter->save();
        record.painter->setPen(QPen(colour, 0, static_cast<Qt::PenStyle>(style)));
        record.painter->drawLine(x + static_cast<int>(point[0]), y + static_cast<int>(point[1]),
                                 x + static_cast<int>(point[2]), y + static_cast<int>(point[3]));
        record.painter->restore();
    });
}

void drawImage(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    if ((args.size() != 3 && args.size() != 5 && args.size() != 7) || !isObject(*args[0])) return;
    // The order is left, top, width, height, then the tile's offset in x and y. Three arguments
    // fill only left and top; the -1 defaults then select the picture's own size.
    double numbers[6] = {0, 0, -1, -1, 0, 0};
    for (unsigned i = 1; i < static_cast<unsigned>(args.size()); ++i) {
        const std::optional<double> value = guiToolkitArguments::number(*args[i]);
        if (!value) return;
        numbers[i - 1] = *value;
    }
    // Borrowed from the image's record, not copied; the image may replace or delete the pixmap at
    // its next load or at its end.
    const QPixmap* picture = guiImage_getPixmap(privateSide, args[0]->GetAsObject());
    if (picture == nullptr) return;
    // Captures by reference and must not wait, as the borrowed pixmap may be gone by the paint's
    // end. Draws queued earlier are made before it, so the order on screen still follows the
    // script.
    whilePainting(privateSide, [&](guiToolkitRecord& record) {
        if (picture->isNull()) return;
        const guiRect& client = record.clientRect;
        // A given size is capped at the client size, while a negative one means the picture's own.
        // In a client 100 wide, a width of 500 becomes 100, but a picture 300 wide without a width
        // stays 300 until the paint region cuts it.
        const int width = numbers[2] < 0 ? picture->width() : std::min(static_cast<int>(numbers[2]), client.cx);
        const int height = numbers[3] < 0 ? picture->height() : std::min(static_cast<int>(numbers[3]), client.cy);
        QRect box(client.x + static_cast<int>(numbers[0]), client.y + static_cast<int>(numbers[1]), width, height);
        if (record.paintRegion != nullptr) box = box.intersected(record.paintRegion->boundingRect());
        if (box.isEmpty()) return;
        const QRegion region(box);
        drawClippedTile(record.painter, *picture, box.x() + static_cast<int>(numbers[4]),
                        box.y() + static_cast<int>(numbers[5]), &region);
    }, false);
}

void drawText(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    if (args.size() == 0 || args.size() > 3 || !args[0]->IsString()) return;
    guiToolkitRecord* record = guiToolkit_getData(privateSide);
    if (record == nullptr) return;
    std::optional<RectArgument> wanted = args.size() >= 2 ? plainRect(libs, record, *args[1]) : RectArgument{};
    if (!wanted && !isObject(*args[1])) return;
    if (args.size() == 3 && !args[2]->IsInt()) return;
    sstring text = args[0]->GetAsString();
    // Reading a rect that is no plain object comes last, after the other arguments have been
    // checked.
    if (!wanted) wanted = guiToolkitArguments::readRect(*args[1]);
    const long alignment = args.size() == 3 ? args[2]->GetAsInt() : 0;
    whilePainting(privateSide, [text, wanted = *wanted, alignment](guiToolkitRecord& record) {
        const QRect area = drawingArea(record, wanted);
        if (area.width() <= 0 || area.height() <= 0 || record.element == nullptr) return;
        guiHtmlText::textParams params;
        // Bit 1 centres and bit 2 aligns right, matching XCENTER and XRIGHT; centring wins when
        // both are set, so 3 centres and 0 aligns left.
        params.horizontal = (alignment & 1) != 0 ? guiAlignCenter : ((alignment & 2) != 0 ? guiAlignRight : guiAlignLeft);
        params.vertical = guiAlignTop;
        params.font = record.element->getDefaultFont(&params.fontSize);
        guiRect box;
        box.x = area.x();
        box.y = area.y();
        box.cx = area.width();
        box.cy = area.height();
        record.painter->save();
        // Intersecting keeps the paint's own clipping in force and also holds the text inside its
        // area; restore below lifts the extra clip.
        record.painter->setClipRect(area, Qt::IntersectClip);
        guiHtmlText::drawText(record.painter, box, text, params);
        record.painter->restore();
    });
}

// Accepts nothing, one rect object, or four numbers. Without arguments the part stays unset and
// the whole element is repainted.
void repaint(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    std::optional<guiRect> part;
    if (args.size() == 1) {
        std::optional<RectArgument> plain = plainRect(libs, guiToolkit_getData(privateSide), *args[0]);
        if (!plain && !isObject(*args[0])) return;
        const RectArgument rect = plain ? *plain : guiToolkitArguments::readRect(*args[0]);
        // All four sides are required here, unlike in fill and drawText, where a missing side has
        // a default.
        if (!rect.complete()) return;
        part = guiRect{static_cast<std::int32_t>(*rect.left), static_cast<std::int32_t>(*rect.width),
                       static_cast<std::int32_t>(*rect.top), static_cast<std::int32_t>(*rect.height)};
    } else if (args.size() == 4) {
        double values[4];
        for (unsigned i = 0; i < 4; ++i) {
            const std::optional<double> value = guiToolkitArguments::number(*args[i]);
            if (!value) return;
            values[i] = *value;
        }
        // The script gives left, top, width, height, but guiRect is filled as left, width, top,
        // height. For 10, 20, 30, 40 the initialiser receives 10, 30, 20, 40.
        part = guiRect{static_cast<std::int32_t>(values[0]), static_cast<std::int32_t>(values[2]),
                       static_cast<std::int32_t>(values[1]), static_cast<std::int32_t>(values[3])};
    } else if (args.size() != 0) {
        return;
    }
    guiToolkitRecord* record = guiToolkit_getData(privateSide);
    if (record == nullptr || pGUI == nullptr) return;
    // Holds the part by value, since it may be queued and outlive this call. The element is null
    // once DestroyToolkit has run, and the request is then dropped.
    const auto invalidate = [part](guiToolkitRecord& asked) {
        if (asked.element != nullptr) asked.element->invalidate(part ? &*part : nullptr);
    };
    // Asked inside the paint handler (a component that animates itself), it
    // waits with the drawing for the paint's end, which is no earlier than the
    // next paint could come, instead of crossing to the GUI thread at once.
    if (keptWhilePainting(*record, invalidate)) return;
    guiCallback_OnGuiThread([&] { invalidate(*record); });
}

struct Method {
    const char* name;
    ScriptMethodFunc function;
};

// The table guiToolkit_onConfigure registers from; a new script method needs a row here.
const Method kMethods[] = {
    {"fill", &GuardedMethod<&fill>},
    {"drawLine", &GuardedMethod<&drawLine>},
    {"drawImage", &GuardedMethod<&drawImage>},
    {"drawText", &GuardedMethod<&drawText>},
    {"repaint", &GuardedMethod<&repaint>},
};

void onCreate(LibManager&, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(false);
    if (privateSide == nullptr || object == nullptr) return;
    auto* record = new guiToolkitRecord();
    record->toolkitSelf = object;
    record->toolkitPrivate = privateSide;
    // The record's own reference, separate from the one BuildToolkit takes for the element;
    // onDestroy releases it.
    object->AddRef();
    (void)privateSide->addFriend(sstring("GuiWindow"));
    privateSide->SetPrivateData(record);
    {
        std::lock_guard<std::mutex> guard(recordsLock);
        records()[object] = record;
    }
    result.SetAsBool(true);
}

void onDestroy(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(true);
    guiToolkitRecord* record = guiToolkit_getData(privateSide);
    if (record == nullptr) return;
    privateSide->SetPrivateData(nullptr);
    {
        // Taken out of the map before the record is deleted, so later lookups from the element
        // side find nothing.
        std::lock_guard<std::mutex> guard(recordsLock);
        records().erase(record->toolkitSelf);
    }
    if (record->rectObject != nullptr) record->rectObject->ReleaseRef();
    if (record->toolkitSelf != nullptr) record->toolkitSelf->ReleaseRef();
    delete record;
}

void NeutralTrue(ScriptValue& result) { result.SetAsBool(true); }

}  // namespace

bool guiToolkit_onConfigure(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return false;
    scriptClass->SetConstructor(&GuardedMethod<&onCreate>);
    scriptClass->SetDestructor(&GuardedMethod<&onDestroy, &NeutralTrue>);
    for (const Method& method : kMethods) scriptClass->AddMethod(sstring(method.name), method.function);
    return true;
}

guiToolkitRecord* guiToolkit_getData(ScriptPrivate* privateSide) {
    return privateSide != nullptr ? static_cast<guiToolkitRecord*>(privateSide->GetPrivateData()) : nullptr;
}

// Runs on the script thread, inside setCompName, which has checked pGUI. On failure it logs and
// returns null; the component then lives on with a null "toolkit" property and gets no "ePaint".
ScriptObject* BuildToolkit(guiHtmlCustom* element, guiHtmlBase* root) {
    ScriptObject* page = root != nullptr ? root->getPageObject() : nullptr;
    ScriptPrivate* pagePrivate = root != nullptr ? root->getPagePrivate() : nullptr;
    ScriptObject* toolkit = nullptr;
    if (page != nullptr && pagePrivate != nullptr) {
        (void)pagePrivate->include(sstring("GuiToolkit"), sstring());
        toolkit = page->create(sstring("GuiToolkit"));
    }
    // The new object's constructor has already entered its record in the map, so a missing record
    // means that construction did not succeed.
    guiToolkitRecord* record = toolkit != nullptr ? recordOf(toolkit) : nullptr;
    if (record == nullptr || pGUI->getPlatform() == nullptr) {
        pGUI->logError("BuildToolkit() - failed to construct toolkit object\n");
        return nullptr;
    }
    // The element's reference, released by DestroyToolkit.
    toolkit->AddRef();
    record->element = element;
    record->painter = nullptr;
    record->paintRegion = nullptr;
    // A single rect object serves the toolkit for its whole life; SetToolkitProperties refreshes
    // its sides, and onDestroy releases it.
    record->rectObject = pGUI->getPlatform()->NewScriptObject(page->GetEngine());
    if (record->rectObject != nullptr) record->rectObject->AddRef();
    setProperty(toolkit, "XLEFT", [](ScriptValue& v) { v.SetAsInt(0); });
    setProperty(toolkit, "XCENTER", [](ScriptValue& v) { v.SetAsInt(1); });
    setProperty(toolkit, "XRIGHT", [](ScriptValue& v) { v.SetAsInt(2); });
    return toolkit;
}

// Runs on the GUI thread. Painter and region are only borrowed, so the caller must close the
// toolkit before they go out of scope.
void OpenToolkit(ScriptObject* toolkit, guiHtmlCustom*, QPainter* painter, const QRegion* region,
                 const guiRect* clientRect) {
    guiToolkitRecord* record = toolkit != nullptr ? recordOf(toolkit) : nullptr;
    if (record == nullptr || pGUI == nullptr) return;
    record->painter = painter;
    record->paintRegion = region;
    record->clientRect = *clientRect;
    record->propertiesReady.store(true);
    // Switched on last, so the script thread does not start queueing before painter, region and
    // client rectangle are in place.
    record->recording.store(true);
    auto& open = recordingRecords();
    open.push_back(record);
    // Whatever reaches the GUI thread while a paint handler runs finds the
    // drawing it asked for made.
    if (open.size() == 1) pGUI->getThread()->runBeforeEachEvent(&guiToolkit_replayRecorded);
}

// Script thread: the paint's "color" and "rect", set once for each paint.
void SetToolkitProperties(ScriptObject* toolkit) {
    guiToolkitRecord* record = toolkit != nullptr ? recordOf(toolkit) : nullptr;
    // The exchange lets one caller per paint through. onCallback and FlushToolkitProperties can
    // both arrive here, and the later one returns at once.
    if (record == nullptr || !record->propertiesReady.exchange(false)) return;
    // For a client area of 300 by 120 the script sees a rect with left 0, top 0, width 300, height
    // 120, relative to the client area and not to the widget. Changes a script made to it in an
    // earlier paint are overwritten.
    const int width = record->clientRect.cx, height = record->clientRect.cy;
    ScriptObject* rect = record->rectObject;
    setProperty(toolkit, "color", [](ScriptValue& v) { v.SetAsString(sstring("#000000")); });
    if (rect == nullptr) return;
    setProperty(rect, "left", [](ScriptValue& v) { v.SetAsInt(0); });
    setProperty(rect, "top", [](ScriptValue& v) { v.SetAsInt(0); });
    setProperty(rect, "width", [&](ScriptValue& v) { v.SetAsInt(width); });
    setProperty(rect, "height", [&](ScriptValue& v) { v.SetAsInt(height); });
    setProperty(toolkit, "rect", [&](ScriptValue& v) { v.SetAsObject(*rect); });
}

// Only looks at the flag without taking it, so the GUI thread can decide whether a trip to the
// script thread is worthwhile.
bool ToolkitPropertiesReady(ScriptObject* toolkit) {
    guiToolkitRecord* record = toolkit != nullptr ? recordOf(toolkit) : nullptr;
    return record != nullptr && record->propertiesReady.load();
}

// Covers a paint in which no handler ran, so "color" and "rect" are still renewed; when a handler
// has already taken them nothing crosses threads.
void FlushToolkitProperties(ScriptObject* toolkit) {
    if (!ToolkitPropertiesReady(toolkit) || pGUI == nullptr) return;
    (void)pGUI->runOnScriptThread(toolkit, [toolkit] { SetToolkitProperties(toolkit); },
                                  guiScriptWait::HoldToolkitEvents);
}

// Makes the queued draws of this toolkit only; it has to be called while the painter is still set.
void ReplayToolkit(ScriptObject* toolkit) {
    if (guiToolkitRecord* record = toolkit != nullptr ? recordOf(toolkit) : nullptr; record != nullptr) replay(*record);
}

// Empties the queues of all toolkits now open, in the order they were opened.
void guiToolkit_replayRecorded() {
    for (guiToolkitRecord* record : recordingRecords()) replay(*record);
}

// Harmless on a toolkit that is not open, which DestroyToolkit relies on. Draws not yet replayed
// are discarded.
void CloseToolkit(ScriptObject* toolkit, guiHtmlCustom*) {
    guiToolkitRecord* record = toolkit != nullptr ? recordOf(toolkit) : nullptr;
    if (record == nullptr) return;
    {
        // Flag and queue change under one lock, so keptWhilePainting either adds before the
        // clearing or sees the flag off.
        std::lock_guard<std::mutex> guard(record->drawsLock);
        record->recording.store(false);
        record->draws.clear();
    }
    auto& open = recordingRecords();
    open.erase(std::remove(open.begin(), open.end(), record), open.end());
    // The hook serves every open toolkit, so it is removed only when the last one closes; a paint
    // nested in another leaves it running.
    if (open.empty() && pGUI != nullptr) pGUI->getThread()->stopRunningBeforeEachEvent(&guiToolkit_replayRecorded);
    record->painter = nullptr;
    record->paintRegion = nullptr;
}

// Closes first, so no draw can reach a painter afterwards, then cuts the link to the element. A
// script may still hold the toolkit, and its "repaint" then finds no element. The reference is
// dropped last, on the script thread, since the record may go with it.
void DestroyToolkit(ScriptObject* toolkit, guiHtmlCustom* element) {
    CloseToolkit(toolkit, element);
    if (guiToolkitRecord* record = toolkit != nullptr ? recordOf(toolkit) : nullptr; record != nullptr)
        record->element = nullptr;
    if (toolkit == nullptr || pGUI == nullptr) return;
    (void)pGUI->runOnScriptThread(toolkit, [toolkit] { toolkit->ReleaseRef(); }, guiScriptWait::HoldToolkitEvents);
}
