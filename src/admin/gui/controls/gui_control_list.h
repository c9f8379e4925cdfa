#pragma once
// guiHtmlControlList: a selection list, shown as a combo box with one visible
// row and as a list box with more. Items sit at positions, some of which may be
// empty (the array grows in steps, removed items leave their position empty);
// the widget shows one row per non-empty position, in position order.
#include <algorithm>
#include <memory>
#include <vector>

#include "admin/gui/controls/gui_html_control.h"

class guiWidgetComboBox;
class guiWidgetListBox;

struct guiListItem {
    sstring value;
    sstring text;
    std::int32_t selected = 0;
};

// Rows against positions: the row of an item is the number of non-empty
// positions before it; row r stands for the r-th non-empty position.
using guiListPositions = std::vector<std::unique_ptr<guiListItem>>;
int guiList_rowOf(const guiListPositions& items, unsigned position);
// The position of the row, or -1 when no item stands for it.
int guiList_positionOf(const guiListPositions& items, int row);
// The first empty position, or a new one after the last (grown in steps of 4).
// The positions below filledBelow are known to be taken; the caller fills the
// one returned, and lowers filledBelow when it empties one.
template <typename Item>
unsigned guiList_freePosition(std::vector<std::unique_ptr<Item>>& items, unsigned& filledBelow) {
    for (auto i = static_cast<unsigned>(std::min<std::size_t>(filledBelow, items.size())); i < items.size(); ++i)
        if (!items[i]) {
            filledBelow = i + 1;
            return i;
        }
    const auto position = static_cast<unsigned>(items.size());
    items.resize((position / 4 + 1) * 4);
    filledBelow = position + 1;
    return position;
}
template <typename Item>
unsigned guiList_freePosition(std::vector<std::unique_ptr<Item>>& items) {
    unsigned from = 0;
    return guiList_freePosition(items, from);
}

class guiHtmlControlList : public guiHtmlControlWidgeted {
public:
    guiHtmlControlList() = default;
    // A copy starts with no items, its own fields 0 and no widgets.
    guiHtmlControlList(const guiHtmlControlList& other) : guiHtmlControlWidgeted(other) {}
    ~guiHtmlControlList() override;
    guiHtmlControlList& operator=(const guiHtml& other) override;
    guiHtml* Clone(guiHtml* parent) override;

    // Its list box and combo box hold their layout while a script fills them.
    static constexpr bool kHoldsViews = true;

    int getControlType() override { return guiControlList; }
    long getPreferredWidth() override;
    long getHeightEstimate(unsigned long width) override;
    void setRect(guiRect* place) override;
    void createChildWidget() override;
    void destroyChildWidget() override;
    QWidget* getChildWidget() override;
    void readFormProperty(const guiFormValues& values) override;
    void writeFormProperty(guiFormValues& values) override;
    void eraseFormProperty(guiFormValues& names) override;
    ScriptObject* getCustomObject() override;

    sstring getSelected();
    void setSelected(const sstring& value, int select);
    sstring getDefaultSelection() const;
    void addItem(const sstring& value, const sstring& shown);
    void removeItem(const sstring& value);
    void onChange();
    // What the parser adds for each option.
    void appendItem(const sstring& value, const sstring& shown, int selected);
    const guiListPositions& getItems() const { return items; }

    std::int32_t size = 0;
    std::int32_t multiple = 0;
    std::int32_t editable = 0;

private:
    void insertRows();

    guiListPositions items;
    unsigned filledBelow = 0;  // positions below it are taken
    guiWidgetComboBox* comboBox = nullptr;
    guiWidgetListBox* listBox = nullptr;
};
