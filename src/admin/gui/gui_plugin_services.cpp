#include "admin/gui/gui_plugin_services.h"

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_page_services.h"
#include "admin/gui/parser/gui_html_parser.h"
#include "admin/gui/picture/gui_image_loader.h"
#include "admin/gui/script/gui_filter.h"
#include "admin/gui/script/gui_window.h"
#include "runtime/markup/ml_parser.h"
#include "runtime/streams/datastream.h"

namespace {

class guiPluginServices final : public guiPageServices {
public:
    int readMarkup(guiHtml* element, sstring markup, const sstring& directory) override {
        datastream stream(markup);
        mlParser reader(&stream);
        guiHtmlParser parser(&reader, directory);
        if (element->getType() == guiTypeBase)
            if (mlSection* title = parser.findSection(sstring("title")); title != nullptr)
                static_cast<guiHtmlBase*>(element)->setTitle(parser.pullText(title));
        mlSection* body = parser.findSection(sstring("body"));
        if (body == nullptr) body = parser.findSection(sstring("html"));
        if (body == nullptr) return 0;
        parser.pullDefaultColors(element, body);
        parser.pullBackground(element, body);
        parser.pullObjectAlignment(element, body);
        parser.pullBase(element, body);
        parser.pullRestrict(element, body);
        if (element->getType() == guiTypeBase) parser.pullBorder(element, body);
        return 1;
    }

    bool filterPage(ScriptObject* page, const sstring& path, sstring& text, ScriptObject* session,
                    ScriptObject* form) override {
        return guiFilter_load(page, path, text, session, form);
    }

    bool loadPicture(ScriptObject* object, const sstring& path, QPixmap& picture) override {
        return guiLoadImage(object, path, picture);
    }

    void setCurrentControl(ScriptPrivate* pagePrivate, const sstring& name) override {
        guiWindow_SetCurrentControl(pagePrivate, name);
    }
};

}  // namespace

void guiPluginServices_install() {
    static guiPluginServices services;
    guiPageServices::install(&services);
}
