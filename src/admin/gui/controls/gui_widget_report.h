#pragma once
// A control's click, key, edit, selection or chosen item is reported while
// Qt's own code still runs below the script handler, and the handler may close
// the window or replace the page. Widgets let go of meanwhile are taken out of
// the window (which may be deleted at once) and go when the outermost report
// is over. Every script call that the GUI thread waits for while it pumps
// events is such a report. GUI thread only.
class QObject;
class QWidget;

class guiWidgetReport {
public:
    guiWidgetReport();
    ~guiWidgetReport();
    guiWidgetReport(const guiWidgetReport&) = delete;
    guiWidgetReport& operator=(const guiWidgetReport&) = delete;

    static bool isReporting();
    // False when no report runs: the caller lets go of the widget itself.
    static bool keepUntilReported(QWidget* widget);
    // Deletes the object once no report runs (at once, through the event loop, when none does).
    static void deleteAfterReport(QObject* object);
};

// Lets go of a control's widget: it calls its element no more and goes once
// the toolkit (and any report in progress) is done with it.
template <typename Widget>
void guiControl_releaseWidget(Widget*& widget) {
    if (widget == nullptr) return;
    widget->setElement(nullptr);
    widget->hide();
    if (!guiWidgetReport::keepUntilReported(widget)) widget->deleteLater();
    widget = nullptr;
}
