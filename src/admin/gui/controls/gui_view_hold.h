#pragma once
// Rows that a script adds in a run of calls are laid out once. Qt's item views
// lay out all their rows after a change as soon as the GUI thread goes back to
// its event loop, which it does between any two script calls: a script filling
// a list would have it laid out once per row. A list's script method holds the
// view it changes instead: the layout stays owed, and with it the scroll to a
// row and the repaint of changed rows, until the script code that made the
// calls is back in the application's event loop (however long the run took,
// however slowly the script got its turns), or the user touches the view, as
// Qt's own delayed layout waits for its thread's event loop. Its rows,
// selection and check states are always the current ones; only the geometry
// waits. GUI thread, but for guiViewHold_releaseWhenScriptIdle.
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QPersistentModelIndex>
#include <QTimerEvent>

class QEvent;


class ScriptObject;

class guiLayoutHolder {
public:
    virtual void releaseLayout() = 0;

protected:
    ~guiLayoutHolder() = default;
};

// The views held now: a view comes as it starts being held and goes as it stops.
void guiViewHold_add(guiLayoutHolder* view);
void guiViewHold_remove(guiLayoutHolder* view);
void guiViewHold_releaseAll();
bool guiViewHold_any();
// Script thread, after a call that left views held: they are let go once the
// script is back in its event loop. The page is the window's script object.
void guiViewHold_releaseWhenScriptIdle(ScriptObject* page);

// The user touching a held widget: clicks and keys, the wheel, focus, a resize.
bool guiViewHold_isTouch(const QEvent* event);

// The body of a list's script method runs inside one. Views may be held only
// while one made for a call from the script thread lasts: a script on the GUI
// thread itself has no event loop of its own to come back to.
class guiLayoutRun {
public:
    enum class Caller { ScriptThread, GuiThread };
    explicit guiLayoutRun(Caller caller);
    ~guiLayoutRun();
    guiLayoutRun(const guiLayoutRun&) = delete;
    guiLayoutRun& operator=(const guiLayoutRun&) = delete;

    static bool holdsViews();

private:
    bool outer_;
};

// ScrollWaits: the scroll to a row waits for the release too. Only where a
// scroll does nothing else: a tree view's opens the row's parents.
template <typename View, bool ScrollWaits>
class guiHeldView : public View, public guiLayoutHolder {
public:
    using View::View;
    ~guiHeldView() override { guiViewHold_remove(this); }

    // Called by a list's script method that changes the rows.
    void holdLayout() {
        if (held_ || !guiLayoutRun::holdsViews() || !this->isVisible()) return;
        held_ = true;
        // The rows keep their last pixels meanwhile: a paint lays the view out,
        // and the new scroll range it sets asks for the next paint.
        wasOpaque_ = this->viewport()->testAttribute(Qt::WA_OpaquePaintEvent);
        this->viewport()->setAttribute(Qt::WA_OpaquePaintEvent, true);
        guiViewHold_add(this);
    }

    void releaseLayout() override {
        if (!held_) return;
        held_ = false;
        guiViewHold_remove(this);
        this->viewport()->setAttribute(Qt::WA_OpaquePaintEvent, wasOpaque_);
        this->executeDelayedItemsLayout();
        const QPersistentModelIndex scroll = pendingScroll_;
        pendingScroll_ = QPersistentModelIndex();
        if (scroll.isValid()) View::scrollTo(scroll, pendingHint_);
        this->viewport()->update();
    }

    // Rows have no place yet while the layout is owed.
    QRect visualRect(const QModelIndex& index) const override { return held_ ? QRect() : View::visualRect(index); }

    void scrollTo(const QModelIndex& index,
                  QAbstractItemView::ScrollHint hint = QAbstractItemView::EnsureVisible) override {
        if (!held_ || !ScrollWaits) {
            releaseLayout();
            View::scrollTo(index, hint);
            return;
        }
        pendingScroll_ = index;
        pendingHint_ = hint;
    }

protected:
    void timerEvent(QTimerEvent* event) override {
        if (!held_) {
            View::timerEvent(event);
            return;
        }
        // Qt's deferred layout runs only for a visible view, and stays owed
        // otherwise: seen as hidden for this one event, the view keeps it owed.
        this->setAttribute(Qt::WA_WState_Visible, false);
        View::timerEvent(event);
        this->setAttribute(Qt::WA_WState_Visible, true);
    }

    bool event(QEvent* event) override {
        // The frame paints without laying the rows out first.
        if (held_ && event->type() == QEvent::Paint) return QAbstractScrollArea::event(event);
        if (held_ && guiViewHold_isTouch(event)) releaseLayout();
        return View::event(event);
    }

    bool viewportEvent(QEvent* event) override {
        if (held_ && event->type() == QEvent::Paint) return true;
        if (held_ && guiViewHold_isTouch(event)) releaseLayout();
        return View::viewportEvent(event);
    }

private:
    bool held_ = false;
    bool wasOpaque_ = false;
    QPersistentModelIndex pendingScroll_;
    QAbstractItemView::ScrollHint pendingHint_ = QAbstractItemView::EnsureVisible;
};

// A widget that shows one row of its list (a combo box): it lays nothing out
// per row, but paints itself and the page under it after each change; held,
// it paints once the run is over.
template <typename Widget>
class guiHeldPaint : public Widget, public guiLayoutHolder {
public:
    using Widget::Widget;
    ~guiHeldPaint() override { guiViewHold_remove(this); }

    void holdLayout() {
        if (held_ || !guiLayoutRun::holdsViews() || !this->isVisible()) return;
        held_ = true;
        this->setUpdatesEnabled(false);
        guiViewHold_add(this);
    }

    void releaseLayout() override {
        if (!held_) return;
        held_ = false;
        guiViewHold_remove(this);
        this->setUpdatesEnabled(true);
    }

protected:
    bool event(QEvent* event) override {
        if (held_ && guiViewHold_isTouch(event)) releaseLayout();
        return Widget::event(event);
    }

private:
    bool held_ = false;
};
