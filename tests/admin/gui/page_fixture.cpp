/*
 * Builds a scriptable page for the tests, fills it from markup and turns the results into strings
 * and images that are easy to compare. The constructor starts the library manager first, since the
 * script harness and the component both take it, then gives the component the harness's engine and
 * creates the root with its window. Load replaces the root's content, after which Shape, FirstText
 * and Paint read that same root. Expose and Global pass values through the harness's global
 * object.
 */
#include "page_fixture.h"

#include <QPainter>

#include "rez/script_object.h"
#include "rez/script_value.h"
#include "rez/services/lib_manager.h"

PageFixture::PageFixture() {
    InitLibManager();
    harness = std::make_unique<ScriptHarness>(GetLibManager());
    pGUI = new guiComponent(GetLibManager(), guiThread::Mode::CallerThread);
    pGUI->setEngine(&harness->engine());
    page = harness->DefineGlobalObject("page");
    root = new guiHtmlBase(page, nullptr, nullptr, sstring(""));
    (void)root->createWidget(guiWindowModality::Modeless);
}

PageFixture::~PageFixture() {
    // Teardown reverses construction: the root goes while the component still exists, and the
    // component goes before the harness whose engine it points to.
    delete root;
    delete pGUI;
    pGUI = nullptr;
    harness.reset();
}

int PageFixture::Load(const std::string& markup) { return root->setText(sstring(markup.c_str()), sstring()); }

std::string PageFixture::Utf8(const sstring& text) { return QString(reinterpret_cast<const QChar*>(text.getUnicode()), text.getLength()).toStdString(); }

std::string PageFixture::Shape(guiHtml* element) {
    std::string out;
    for (unsigned i = 0; i < element->getChildCount(); ++i) {
        if (!out.empty()) out += " ";
        const guiHtml::ChildEntry entry = element->getChild(i);
        // An entry is either a marker or an element, so asElement is used only after this test.
        if (guiHtml::isMarker(entry)) {
            out += guiHtml_markerName(entry);
            continue;
        }
        guiHtml* child = guiHtml::asElement(entry);
        out += guiHtml_typeName(child->getType());
        if (child->getType() == guiTypeText) out += "(" + Utf8(static_cast<guiHtmlText*>(child)->getText()) + ")";
        if (child->getChildCount() != 0) out += "{" + Shape(child) + "}";
    }
    return out;
}

QImage PageFixture::Paint(int width, int height) {
    root->rect = {0, width, 0, height};
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    root->paintTo(&painter, 0, 0, root->getTopLevelWidget(), nullptr);
    painter.end();
    return image;
}

void PageFixture::Expose(ScriptObject* object) {
    ScriptValue* value = pGUI->NewScriptValue();
    value->SetAsObject(*object);
    harness->global()->SetProperty(sstring("ctl"), *value);
    pGUI->DeleteScriptValue(value);
}

std::string PageFixture::Global(const char* name) {
    ScriptValue* value = pGUI->NewScriptValue();
    // This stays the answer for a missing variable and also for one that is neither a bool nor a
    // string.
    std::string out = "(none)";
    if (harness->global()->GetProperty(sstring(name), *value)) {
        if (value->IsBool()) out = value->GetAsBool() ? "true" : "false";
        if (value->IsString()) out = Utf8(value->GetAsString());
    }
    pGUI->DeleteScriptValue(value);
    return out;
}

guiHtmlText* FirstText(guiHtml* element) {
    for (unsigned i = 0; i < element->getChildCount(); ++i) {
        // Null here means a marker, which has no children to search.
        guiHtml* child = element->getChildElement(i);
        if (child == nullptr) continue;
        if (child->getType() == guiTypeText) return static_cast<guiHtmlText*>(child);
        if (guiHtmlText* found = FirstText(child)) return found;
    }
    return nullptr;
}
