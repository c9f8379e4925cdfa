/*
 * Keeps the options of a selection list and mirrors them in a combo box or a list box. Script
 * calls are checked, moved to the GUI thread and end in addItem, removeItem or setSelected, which
 * translate between positions in the item array and rows in the widget. Items may be filled in
 * before a widget exists; createChildWidget then inserts their rows and applies the default
 * selection. Changing the list box can run a page handler that destroys the element, so its
 * reports are held until items and rows agree, and liveness is checked before the element is used
 * again.
 */
#include "admin/gui/controls/gui_control_list.h"

#include <QFontMetrics>

#include "admin/components/frame/method_guard.h"
#include "admin/gui/controls/gui_control_widgets.h"
#include "admin/gui/element/gui_callback.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_live_elements.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/qt_bridge.h"
#include "rez/script_args.h"
#include "rez/script_value.h"
#include "runtime/text/istring.h"

namespace {

// The lambdas passed in refer to their caller's locals, so the work has to be done before this
// returns.
template <typename Work>
void onList(ScriptObject* object, Work&& work) {
    guiControl_onGuiThread<guiHtmlControlList>(object, std::forward<Work>(work));
}

// True for an empty argument list as well, so callers test the count themselves.
bool allStrings(ScriptArgs& args) {
    for (int i = 0; i < args.size(); ++i)
        if (!args[i]->IsString()) return false;
    return true;
}

void addItemMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    if ((args.size() != 1 && args.size() != 2) || !allStrings(args)) return;
    const sstring value = args[0]->GetAsString();
    // A missing second argument becomes an empty text, which the list's addItem replaces with the
    // value.
    const sstring shown = args.size() == 2 ? args[1]->GetAsString() : sstring();
    onList(object, [&](guiHtmlControlList* list) { list->addItem(value, shown); });
}

void removeItemMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    if (args.size() != 1 || !args[0]->IsString()) return;
    const sstring value = args[0]->GetAsString();
    onList(object, [&](guiHtmlControlList* list) { list->removeItem(value); });
}

void selectItemMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    if ((args.size() != 1 && args.size() != 2) || !args[0]->IsString()) return;
    if (args.size() == 2 && !args[1]->IsBool()) return;
    const sstring value = args[0]->GetAsString();
    // selectItem(value) selects; only an explicit false as second argument asks for the opposite.
    const int select = args.size() == 2 ? (args[1]->GetAsBool() ? 1 : 0) : 1;
    onList(object, [&](guiHtmlControlList* list) { list->setSelected(value, select); });
}

}  // namespace

// With A at position 0, nothing at 1 and B at 2, position 2 gives row 1. A position past the end
// gives the number of items.
int guiList_rowOf(const guiListPositions& items, unsigned position) {
    int row = 0;
    for (unsigned i = 0; i < position && i < items.size(); ++i)
        if (items[i]) ++row;
    return row;
}

// The reverse of guiList_rowOf: with A, an empty position and B, row 1 gives position 2 and row 2
// gives -1. Qt's row -1 for "no current row" also comes back as -1.
int guiList_positionOf(const guiListPositions& items, int row) {
    if (row < 0) return -1;
    int seen = 0;
    for (unsigned i = 0; i < items.size(); ++i) {
        if (!items[i]) continue;
        if (seen++ == row) return static_cast<int>(i);
    }
    return -1;
}

// Called here because a virtual call from a base destructor would no longer reach this class's
// version.
guiHtmlControlList::~guiHtmlControlList() { destroyChildWidget(); }

guiHtmlControlList& guiHtmlControlList::operator=(const guiHtml& other) {
    if (&other == this) return *this;
    if (auto* list = dynamic_cast<const guiHtmlControlList*>(&other); list != nullptr) {
        size = list->size;
        multiple = list->multiple;
        guiListPositions copies;
        // Each item is copied, as the array owns its items. Empty positions are copied as empty,
        // so the others keep their positions.
        for (const auto& item : list->items) copies.emplace_back(item ? new guiListItem(*item) : nullptr);
        items = std::move(copies);
        // 0 is a correct bound for any array; the next search for a free position just starts from
        // the front.
        filledBelow = 0;
    }
    guiHtmlControl::operator=(other);
    return *this;
}

// Goes through the copy constructor, so unlike an assignment the clone starts without items.
guiHtml* guiHtmlControlList::Clone(guiHtml* newParent) {
    auto* copy = new guiHtmlControlList(*this);
    copy->setParent(newParent);
    return copy;
}

// Changes the array only and gives an existing widget no row, so it belongs before
// createChildWidget. It also keeps an empty shown text empty, where addItem would use the value.
void guiHtmlControlList::appendItem(const sstring& value, const sstring& shown, int selected) {
    const unsigned position = guiList_freePosition(items, filledBelow);
    items[position].reset(new guiListItem{value, shown, selected});
}

// Measures one text only, the longest by getLength and at least "XX", then adds 28 for the space
// around it.
long guiHtmlControlList::getPreferredWidth() {
    if (getTopLevelWidget() == nullptr) return 0;
    sstring longest("XX");
    for (const auto& item : items)
        if (item && item->text.getLength() > longest.getLength()) longest = item->text;
    return QFontMetrics(getDefaultFont(nullptr)).horizontalAdvance(sstoq(longest)) + 28;
}

long guiHtmlControlList::getHeightEstimate(unsigned long) {
    if (getTopLevelWidget() == nullptr) return 0;
    // Room for size lines plus 6: with size 4 and a line spacing of 15 that is 4 * 15 + 6 = 66.
    return size * QFontMetrics(getDefaultFont(nullptr)).lineSpacing() + 6;
}

void guiHtmlControlList::setRect(guiRect* place) {
    placeControl(place);
    if (getTopLevelWidget() == nullptr) return;
    if (comboBox != nullptr)
        placeWidget(comboBox);
    else
        placeWidget(listBox);
}

// Rows go in by position order without the empty positions, which is the order guiList_rowOf and
// guiList_positionOf count on.
void guiHtmlControlList::insertRows() {
    for (const auto& item : items) {
        if (!item) continue;
        if (comboBox != nullptr) comboBox->addItem(sstoq(item->text));
        if (listBox != nullptr) listBox->addItem(sstoq(item->text));
    }
}

// Size 1 makes a combo box, 2 or more a list box, and anything less no widget. If the wanted
// widget already exists, made stays null and nothing is selected or shown again.
void guiHtmlControlList::createChildWidget() {
    QWidget* made = nullptr;
    if (size == 1 && comboBox == nullptr) {
        QWidget* clip = getClipWidget();
        if (clip == nullptr) return;
        if (guiHtmlBase* root = getBaseHtml(); root != nullptr) root->tabOrderDirty = 1;
        comboBox = new guiWidgetComboBox(clip, nullptr);
        comboBox->setElement(this);
        if (editable != 0) {
            comboBox->setEditable(true);
            // Typed text stays text: rows keep standing for the list's items.
            comboBox->setInsertPolicy(QComboBox::NoInsert);
        }
        insertRows();
        made = comboBox;
    } else if (size >= 2 && listBox == nullptr) {
        QWidget* clip = getClipWidget();
        if (clip == nullptr) return;
        if (guiHtmlBase* root = getBaseHtml(); root != nullptr) root->tabOrderDirty = 1;
        listBox = new guiWidgetListBox(clip, nullptr);
        listBox->setElement(this);
        listBox->setSelectionMode(multiple != 0 ? QAbstractItemView::MultiSelection
                                                : QAbstractItemView::SingleSelection);
        insertRows();
        made = listBox;
    }
    if (made == nullptr) return;
    setSelected(getDefaultSelection(), 1);
    // The selection above may have run a handler that let go of the widgets,
    // or of the whole page.
    if (!guiLiveElements::isLive(this)) return;
    // The widget is asked for again instead of using made, which may point to a widget the handler
    // has let go.
    if (QWidget* widget = getChildWidget(); widget != nullptr) {
        widget->setEnabled(enabled != 0);
        // Placed before it shows: a widget shown without a size first sizes itself.
        placeWidget(widget);
        widget->show();
    }
}

void guiHtmlControlList::destroyChildWidget() {
    guiHtml::destroyChildWidget();
    // Both pointers are passed on whatever size says, since size is public and may have changed
    // after the widget was built.
    guiControl_releaseWidget(comboBox);
    guiControl_releaseWidget(listBox);
    onDestroyChildWidget();
}

QWidget* guiHtmlControlList::getChildWidget() {
    if (comboBox != nullptr) return comboBox;
    return listBox;
}

sstring guiHtmlControlList::getSelected() {
    // An editable combo box gives the text in its field, not an item's value. For an item with
    // value "1" and text "One" the result is "One" here and "1" in the non-editable case.
    if (editable != 0 && comboBox != nullptr) return qtoss(comboBox->currentText());
    int row = -1;
    if (listBox != nullptr)
        row = listBox->currentRow();
    else if (comboBox != nullptr)
        row = comboBox->currentIndex();
    else
        return sstring();
    const int position = guiList_positionOf(items, row);
    return position < 0 ? sstring() : items[static_cast<unsigned>(position)]->value;
}

// Goes on after a match, so items sharing a value are all handled; in a single-selection list box
// the last of them ends up selected. The selected mark stored in the item is not changed, so
// without a widget the call has no effect.
void guiHtmlControlList::setSelected(const sstring& value, int select) {
    const istring wanted(value);
    for (unsigned position = 0; position < items.size(); ++position) {
        if (!items[position] || wanted != items[position]->value) continue;
        const int row = guiList_rowOf(items, position);
        if (comboBox != nullptr) {
            comboBox->setCurrentItem(row);
        } else if (listBox != nullptr) {
            QListWidgetItem* entry = listBox->item(row);
            if (entry == nullptr) continue;
            // Qt's single selection keeps the current row apart; here a selected
            // row is also the current one, so the form and getSelected see it.
            listBox->holdReports();
            if (select != 0 && multiple == 0) listBox->setCurrentRow(row);
            entry->setSelected(select != 0);
            if (QListWidgetItem* current = listBox->currentItem(); current != nullptr) listBox->scrollToItem(current);
            listBox->releaseReports();
        } else {
            return;
        }
        // A handler run by the list box's report may have let go of the widgets.
        if (!guiLiveElements::isLive(this)) return;
    }
}

// The first marked item decides, even when several are marked.
sstring guiHtmlControlList::getDefaultSelection() const {
    for (const auto& item : items)
        if (item && item->selected != 0) return item->value;
    return sstring();
}

void guiHtmlControlList::addItem(const sstring& value, const sstring& shown) {
    if (listBox != nullptr) listBox->holdLayout();
    if (comboBox != nullptr) comboBox->holdLayout();
    // The first gap is filled before the array grows. With A, a gap and B, the new item takes
    // position 1 and row 1, and B moves to row 2. With four items and no gap the array grows to 8
    // and the new one takes position 4.
    const unsigned position = guiList_freePosition(items, filledBelow);
    items[position].reset(new guiListItem{value, shown.getLength() != 0 ? shown : value, 0});
    // Every position before the first empty one is taken.
    const int row = static_cast<int>(position);
    const QString label = sstoq(items[position]->text);
    if (listBox != nullptr) {
        // Qt reports the insertion above a selected row, with the new item
        // already listed here, and then the selection of the new row. The new
        // row is always selected, so the selection always changes.
        listBox->holdReports(false);
        listBox->insertItem(row, label);
        if (multiple == 0) listBox->setCurrentRow(row);
        if (QListWidgetItem* entry = listBox->item(row); entry != nullptr) entry->setSelected(true);
        if (QListWidgetItem* current = listBox->currentItem(); current != nullptr) listBox->scrollToItem(current);
        // Must stay the last step here: the report may run a handler that frees the element.
        listBox->releaseReports();
    } else if (comboBox != nullptr) {
        comboBox->insertItem(row, label);
        comboBox->setCurrentItem(row);
    }
}

void guiHtmlControlList::removeItem(const sstring& value) {
    const istring wanted(value);
    for (unsigned position = 0; position < items.size(); ++position) {
        if (!items[position] || wanted != items[position]->value) continue;
        // Counted anew for each match because earlier removals shift the rows. With A, X, X the
        // first X is row 1, and once it is gone the second, at position 2, is row 1 too.
        const int row = guiList_rowOf(items, position);
        if (comboBox != nullptr) {
            comboBox->holdLayout();
            comboBox->removeItem(row);
        }
        // Qt reports a removal as a change even when the removed row was not
        // selected; only a changed selection is reported, once it has settled.
        if (listBox != nullptr) {
            listBox->holdLayout();
            listBox->holdReports();
            // takeItem hands the row's entry over to the caller, so it has to be deleted here.
            delete listBox->takeItem(row);
        }
        // Emptied before the reports are released, so a handler finds items and rows in step.
        items[position].reset();
        // Lowering the bound lets addItem find this gap. Without it a later item would land behind
        // the gap, and its position would no longer equal its row.
        filledBelow = std::min(filledBelow, position);
        if (listBox != nullptr) {
            listBox->releaseReports();
            if (!guiLiveElements::isLive(this)) return;
        }
    }
}

void guiHtmlControlList::onChange() {
    // A copy of action is passed, because the handler may free the element that holds the
    // original.
    if (action.getLength() != 0) (void)onHyperlink(sstring(action), getCustomObject());
}

void guiHtmlControlList::readFormProperty(const guiFormValues& values) {
    const std::optional<sstring>* value = findFormValue(values, name);
    // Two cases leave the selection alone: a null pointer, when the form has no entry for the
    // name, and an entry without a value, as eraseFormProperty writes it.
    if (value != nullptr && value->has_value()) setSelected(**value, 1);
}

void guiHtmlControlList::writeFormProperty(guiFormValues& values) { values.emplace_back(name, getSelected()); }

void guiHtmlControlList::eraseFormProperty(guiFormValues& names) { names.emplace_back(name, std::nullopt); }

ScriptObject* guiHtmlControlList::getCustomObject() {
    return buildControlObject({
        {"addItem", &GuardedMethod<&addItemMethod>},
        {"removeItem", &GuardedMethod<&removeItemMethod>},
        {"selectItem", &GuardedMethod<&selectItemMethod>},
    });
}
