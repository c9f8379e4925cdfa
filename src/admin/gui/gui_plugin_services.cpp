/*
 * Connects page code to the markup parser, picture loader, page filter and window script through
 * one guiPageServices object, so users of that interface need not include those modules. Each
 * override forwards its arguments and adds no state, locking or error handling of its own.
 */
#include "admin/gui/gui_plugin_services.h"

#include <memory>
#include <utility>

#include "admin/gui/element/gui_page_services.h"
#include "admin/gui/parser/gui_markup_page.h"
#include "admin/gui/picture/gui_image_loader.h"
#include "admin/gui/script/gui_filter.h"
#include "admin/gui/script/gui_window.h"

namespace {

class guiPluginServices final : public guiPageServices {
public:
    std::unique_ptr<guiPageReader> openMarkup(sstring markup, const sstring& directory) override {
        return std::make_unique<guiMarkupPage>(std::move(markup), directory);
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
    // Made on the first call only; a component started later installs the same pointer again.
    static guiPluginServices services;
    guiPageServices::install(&services);
}
