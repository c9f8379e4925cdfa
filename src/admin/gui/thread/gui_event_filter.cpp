/*
 * Sorts events on their way to Qt objects into passed, dropped and held. eventFilter() decides by
 * the block counters; a held key is cloned into a queue, and replaySoon() posts a private event to
 * the filter itself, whose arrival on the GUI thread runs replay(). Delivered keys come through
 * eventFilter() again, where replaying_ lets them by.
 */
#include "admin/gui/thread/gui_event_filter.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace {

const QEvent::Type kReplayHeldKeys = static_cast<QEvent::Type>(QEvent::registerEventType());

bool isKey(int type) { return type == QEvent::KeyPress || type == QEvent::KeyRelease; }

}  // namespace

bool guiEventFilter::isUserInput(int type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ActivateControl:
    case QEvent::DeactivateControl:
        return true;
    default:
        return false;
    }
}

bool guiEventFilter::eventFilter(QObject* watched, QEvent* event) {
    // Without this test a replayed key would be queued again behind the keys still held.
    if (event == replaying_) return QObject::eventFilter(watched, event);
    const int type = event->type();
    if (isKey(type)) {
        // Keys whose window or widget is gone wait for nothing.
        held_.erase(std::remove_if(held_.begin(), held_.end(), [](const HeldKey& key) { return key.receiver.isNull(); }),
                    held_.end());
        heldCount_ = static_cast<int>(held_.size());
        // Behind keys still held, a new one waits too: keys keep their order.
        if (blockInput > 0 || handlersRunning_ > 0 || !held_.empty()) {
            hold(watched, event);
            return true;
        }
    }
    if (blockInput > 0 && isUserInput(type)) return true;
    if (blockInput == 0 && blockMouseMove > 0 && type == QEvent::MouseMove) return true;
    return QObject::eventFilter(watched, event);
}

void guiEventFilter::hold(QObject* receiver, const QEvent* event) {
    // Qt keeps ownership of the event it passes to a filter, so the queue needs its own copy.
    held_.push_back(HeldKey{receiver, std::unique_ptr<QEvent>(event->clone())});
    heldCount_ = static_cast<int>(held_.size());
}

void guiEventFilter::replaySoon() {
    // Reads the atomic count because held_ itself belongs to the GUI thread and this may run on
    // another.
    if (heldCount_ > 0 && QCoreApplication::instance() != nullptr)
        QCoreApplication::postEvent(this, new QEvent(kReplayHeldKeys));
}

bool guiEventFilter::event(QEvent* event) {
    if (event->type() != kReplayHeldKeys) return QObject::event(event);
    replay();
    return true;
}

void guiEventFilter::replay() {
    // A key may start a handler again: the rest then waits for its end.
    while (pumping_ == 0 && blockInput == 0 && handlersRunning_ == 0 && !held_.empty()) {
        HeldKey next = std::move(held_.front());
        held_.pop_front();
        heldCount_ = static_cast<int>(held_.size());
        if (next.receiver.isNull()) continue;
        // Delivery may run a nested event loop that replays further keys; putting the outer key
        // back keeps it recognised until its own delivery ends.
        const QEvent* outer = replaying_;
        replaying_ = next.event.get();
        QCoreApplication::sendEvent(next.receiver.data(), next.event.get());
        replaying_ = outer;
    }
}
