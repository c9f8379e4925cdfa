#pragma once
// Rows that a script adds in a run of calls are laid out once. Qt's item views
// lay out all their rows after each added row, as soon as the GUI thread goes
// back to its event loop, which it does between any two script calls: a script
// filling a list would have it laid out once per row. A held view keeps that
// layout owed, and with it the scroll to a row and the repaint of changed rows,
// until the calls stop for a moment, other work reaches the GUI thread, the
// user touches the view, or it has been held long enough to show progress.
// Its rows, selection and check states are always the current ones; only the
// geometry waits. GUI thread only.
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QPersistentModelIndex>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>

#include "admin/gui/thread/gui_event_filter.h"

class guiLayoutHolder {
public:
    virtual void releaseLayout() = 0;

protected:
    ~guiLayoutHolder() = default;
};

// The views held now; guiThread lets go of them before any work that is not a
// list's own script method.
void guiViewHold_add(guiLayoutHolder* view);
void guiViewHold_remove(guiLayoutHolder* view);
void guiViewHold_releaseAll();
// True while the GUI thread runs a list's script method for the script thread;
// only then may a view be held.
bool guiViewHold_allowed();
void guiViewHold_setAllowed(bool allowed);

// ScrollWaits: the scroll to a row waits for the release too. Only where a
// scroll does nothing else: a tree view's opens the row's parents.
template <typename View, bool ScrollWaits>
class guiHeldView : public View, public guiLayoutHolder {
public:
    using View::View;
    ~guiHeldView() override { guiViewHold_remove(this); }

    // Called by a list's script method that changed the rows.
    void holdLayout() {
        if (!guiViewHold_allowed() || !this->isVisible()) return;
        lastCall_ = Clock::now();
        if (held_) return;
        held_ = true;
        heldSince_ = lastCall_;
        // The rows keep their last pixels meanwhile: a paint lays the view out,
        // and the new scroll range it sets asks for the next paint.
        wasOpaque_ = this->viewport()->testAttribute(Qt::WA_OpaquePaintEvent);
        this->viewport()->setAttribute(Qt::WA_OpaquePaintEvent, true);
        releaseTimer_ = this->startTimer(kQuiet);
        guiViewHold_add(this);
    }

    void releaseLayout() override {
        if (!held_) return;
        held_ = false;
        guiViewHold_remove(this);
        if (releaseTimer_ != 0) this->killTimer(releaseTimer_);
        releaseTimer_ = 0;
        this->viewport()->setAttribute(Qt::WA_OpaquePaintEvent, wasOpaque_);
        const auto start = Clock::now();
        this->executeDelayedItemsLayout();
        const QPersistentModelIndex scroll = pendingScroll_;
        pendingScroll_ = QPersistentModelIndex();
        if (scroll.isValid()) View::scrollTo(scroll, pendingHint_);
        lastRelease_ = Clock::now() - start;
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
        if (event->timerId() == releaseTimer_) {
            const auto now = Clock::now();
            // A long run shows its progress, at a pace that keeps the layouts
            // a small share of the run however many rows there are.
            const auto longest = std::max<Clock::duration>(std::chrono::milliseconds(kLongest), 10 * lastRelease_);
            if (now - lastCall_ >= std::chrono::milliseconds(kQuiet) || now - heldSince_ >= longest)
                releaseLayout();
            return;
        }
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
        if (held_ && isInput(event)) releaseLayout();
        return View::event(event);
    }

    bool viewportEvent(QEvent* event) override {
        if (held_ && event->type() == QEvent::Paint) return true;
        if (held_ && isInput(event)) releaseLayout();
        return View::viewportEvent(event);
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kQuiet = 5;      // ms without a call that ends a run
    static constexpr int kLongest = 200;  // ms a run shows no progress at most

    // The user touching the view: clicks and keys, the wheel, focus, a resize.
    static bool isInput(const QEvent* event) {
        if (guiEventFilter::isUserInput(event->type())) return true;
        switch (event->type()) {
        case QEvent::Wheel:
        case QEvent::FocusIn:
        case QEvent::Resize:
        case QEvent::Hide:
            return true;
        default:
            return false;
        }
    }

    bool held_ = false;
    bool wasOpaque_ = false;
    int releaseTimer_ = 0;
    Clock::time_point lastCall_{};
    Clock::time_point heldSince_{};
    Clock::duration lastRelease_{};
    QPersistentModelIndex pendingScroll_;
    QAbstractItemView::ScrollHint pendingHint_ = QAbstractItemView::EnsureVisible;
};
