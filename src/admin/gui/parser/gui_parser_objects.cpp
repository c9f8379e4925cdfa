// The object tag of a script component: a component element hosting an
// instance of the class its classid names, with one property per param.
#include "admin/gui/component/gui_html_custom.h"
#include "admin/gui/parser/gui_html_parser.h"
#include "runtime/markup/ml_section.h"
#include "runtime/text/istring.h"

// Reached from pullObject for every class that is neither a flex list nor a menu.
void guiHtmlParser::pullObjectComponent(guiHtml* parent, mlSection* section) {
    const sstring classid = pullAttr(section, sstring("classid"), sstring("1"));
    if (classid.getLength() == 0) return;
    auto* custom = new guiHtmlCustom();
    appendGuiHtml(parent, custom);
    pullName(custom, section);
    pullRestrict(custom, section);
    pullBackground(custom, section);
    pullBorder(custom, section);
    // A component in a cell that sets no size gets all of the cell.
    if (parent->requestedSize.unitX == guiUnitUnbound) {
        parent->requestedSize.unitX = guiUnitPercent;
        parent->requestedSize.x = 100;
    }
    if (parent->requestedSize.unitY == guiUnitUnbound) {
        parent->requestedSize.unitY = guiUnitPercent;
        parent->requestedSize.y = 100;
    }
    custom->setCompName(classid);
    pullObjectParams(custom, section);
    custom->notifyOnCreate();
}

void guiHtmlParser::pullObjectParams(guiHtmlCustom* custom, mlSection* section) {
    for (unsigned i = 0;; ++i) {
        mlSection* child = section->getChild(i);
        if (child == nullptr) return;
        if (!child->isSet() || !child->isTag()) continue;
        if (istring(child->getName()) == "param") {
            const sstring name = pullAttr(child, sstring("name"), sstring());
            if (name.getLength() != 0) custom->setParam(name, pullAttr(child, sstring("value"), sstring("1")));
        }
        pullObjectParams(custom, child);
    }
}
