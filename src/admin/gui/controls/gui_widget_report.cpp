/*
 * Counts nested reports and collects the objects let go of while one runs; the destructor that
 * brings the count back to zero queues their deletion.
 */
#include "admin/gui/controls/gui_widget_report.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace {

int reportDepth = 0;

// Reachable to the end: its pointers clear themselves when a widget goes first.
std::vector<QPointer<QObject>>& keptWidgets() {
    static auto* kept = new std::vector<QPointer<QObject>>();
    return *kept;
}

}  // namespace

guiWidgetReport::guiWidgetReport() { ++reportDepth; }

guiWidgetReport::~guiWidgetReport() {
    if (--reportDepth != 0) return;
    std::vector<QPointer<QObject>> kept;
    kept.swap(keptWidgets());
    for (const QPointer<QObject>& widget : kept)
        if (!widget.isNull()) widget->deleteLater();
}

bool guiWidgetReport::isReporting() { return reportDepth != 0; }

bool guiWidgetReport::keepUntilReported(QWidget* widget) {
    if (reportDepth == 0) return false;
    // Without a parent the widget no longer dies with its window, so from here the kept list sees
    // to its deletion.
    widget->setParent(nullptr, widget->windowFlags());
    keptWidgets().emplace_back(widget);
    return true;
}

void guiWidgetReport::deleteAfterReport(QObject* object) {
    if (reportDepth == 0) {
        object->deleteLater();
        return;
    }
    keptWidgets().emplace_back(object);
}
