/*
 * Queues one more page layout through a zero-delay timer tied to the widget, and drops it if the
 * widget or the element is gone by then.
 */
#include "admin/gui/controls/gui_late_layout.h"

#include <QTimer>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_live_elements.h"

void guiControl_relayoutSoon(guiHtml* element, QObject* widget) {
    QTimer::singleShot(0, widget, [element] {
        if (!guiLiveElements::isLive(element)) return;
        if (guiHtmlBase* root = element->getBaseHtml(); root != nullptr) root->updateLayout(guiLayoutUpdate::PlaceAndRepaint);
    });
}
