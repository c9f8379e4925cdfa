#include "admin/gui/thread/gui_event_filter.h"

#include <QEvent>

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
    const int type = event->type();
    if (blockInput > 0 && isUserInput(type)) return true;
    if (blockInput == 0 && blockMouseMove > 0 && type == QEvent::MouseMove) return true;
    return QObject::eventFilter(watched, event);
}
