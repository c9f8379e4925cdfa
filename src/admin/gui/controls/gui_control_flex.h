#pragma once
// guiHtmlControlFlex: list views, tree views and check lists. The element keeps a
// record of every item, so items, columns and states can be set before the
// widget exists and outlive it; while a row exists, the row's own state is the
// truth. Items sit at positions, some of which may be empty (removal empties a
// position, the array grows in steps of 4). Selection changes follow the action
// ("event://eSelect"), check changes the change link ("event://eChange"), also
// while the widget is built and when a script method makes them.
#include <memory>
#include <unordered_map>
#include <vector>

#include "admin/gui/controls/gui_flex_names.h"
#include "admin/gui/controls/gui_html_control.h"

class QTreeWidgetItem;
class guiCheckListItem;
class guiWidgetListView;

enum guiHtmlControlFlexEntryType : std::int32_t {
    guiFlexEntryNormal = 0,
    guiFlexEntryCheckBox = 1,
    guiFlexEntryRadioButton = 2,
};

// Style flags: the header is hidden; items without a markup type are check boxes.
enum guiFlexStyle : std::int32_t {
    guiFlexNoHeader = 1,
    guiFlexCheckByDefault = 2,
};

struct guiFlexItem {
    sstring name;
    sstring text;  // column-text form
    sstring parentName;
    std::int32_t type = guiFlexEntryNormal;
    std::int32_t checked = 0;
    std::int32_t selected = 0;
    std::int32_t enabled = 1;
    std::int32_t expanded = 1;
    guiCheckListItem* row = nullptr;  // not owned; while the list view exists
    // While the row has no row under it, its open state: Qt keeps a persistent
    // index for every open row, which each removal of a row then walks, and
    // opens the row once its first row comes.
    std::int32_t openWhileLeaf = 0;
};

using guiFlexPositions = std::vector<std::unique_ptr<guiFlexItem>>;

class guiHtmlControlFlex : public guiHtmlControlWidgeted {
public:
    guiHtmlControlFlex();
    // A copy starts with the fields after construction: no items, no widget.
    guiHtmlControlFlex(const guiHtmlControlFlex& other);
    ~guiHtmlControlFlex() override;
    guiHtmlControlFlex& operator=(const guiHtml& other) override;
    guiHtml* Clone(guiHtml* parent) override;

    // Its list view holds its layout while a script fills it.
    static constexpr bool kHoldsViews = true;

    int getControlType() override { return guiControlFlex; }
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

    // What the parser adds for each entry, in document order.
    void appendEntry(const guiFlexItem& entry);
    const guiFlexPositions& getItems() const { return items; }
    guiWidgetListView* getListView() const { return listView; }
    // The first item, in position order, whose name matches ignoring case.
    guiFlexItem* findItem(const sstring& name);
    // True while the row stands for one of the items.
    bool ownsRow(const QTreeWidgetItem* row) const;

    void addItem(const sstring& name, const sstring& text, const sstring& parent, guiHtmlControlFlexEntryType type);
    void removeItem(const sstring& name);
    int isItemChecked(const sstring& name);
    int isItemSelected(const sstring& name);
    int isItemEnabled(const sstring& name);
    int isItemExpanded(const sstring& name);
    void setItemChecked(const sstring& name, int value);
    void setItemSelected(const sstring& name, int value);
    void setItemEnabled(const sstring& name, int value);
    void setItemExpanded(const sstring& name, int value);
    void scrollToTop();
    void setHeaderEnabled(int enabled);
    void setColumnWidth(int column, int width);
    void setColumnText(int column, const sstring& text);
    void setItemText(const sstring& name, int column, const sstring& text);
    void onSelect();
    void onChange();

    std::int32_t multiple = 0;
    std::int32_t styleFlags = 0;
    std::int32_t size = 3;
    sstring columnSpec;
    sstring changeLink;
    std::int32_t headerEnabled = 1;

private:
    // The item's row under its parent's row (or at the top); false when a
    // handler run by the build let go of the list.
    void buildRow(guiFlexItem& item);
    bool applyBuildState();
    void replayColumnSpec();
    void applyHeaderFlags();
    // Forgets the rows of the records whose row lies inside this one.
    void forgetRowsUnder(QTreeWidgetItem* row);
    void forgetRow(guiCheckListItem* row);
    // The item at the position, and the names that find it.
    void placeItem(unsigned position, std::unique_ptr<guiFlexItem> item);
    void dropItem(unsigned position);
    // Takes the row (forgotten already) out of the list view with the rows
    // under it; the selection's report comes once, and only when it changed.
    void takeRow(guiCheckListItem* row);
    // Opens or closes the item's row (see openWhileLeaf).
    void openRow(guiFlexItem& item, bool open);
    // Qt indents every row for the tree's lines; only a tree has them.
    void updateRootDecoration();

    guiFlexPositions items;
    unsigned filledBelow = 0;  // positions below it are taken
    guiFlexNames names;
    guiWidgetListView* listView = nullptr;
    // While the list view exists: the record of each row, and how many rows
    // lie under another row.
    std::unordered_map<const QTreeWidgetItem*, guiFlexItem*> rowRecords;
    unsigned childRows = 0;
};
