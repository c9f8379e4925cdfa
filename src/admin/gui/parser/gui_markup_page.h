#pragma once
// guiMarkupPage: one page's markup read for an element (element/gui_page_services.h):
// the title, the body's settings as values, and the content as a tree of its own
// that the element takes over. guiPageContentRoot is that tree's root.
#include <memory>
#include <optional>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_page_services.h"
#include "admin/gui/parser/gui_html_parser.h"
#include "runtime/markup/ml_parser.h"
#include "runtime/streams/datastream.h"

// Stands below the element for what the content asks upwards (the window, the
// form), starts with the fields that children inherit from their container,
// and answers the layout-marker rules as the element does.
class guiPageContentRoot final : public guiHtml {
public:
    explicit guiPageContentRoot(guiHtml* element);
    bool takesLayoutMarkers() override { return element_->takesLayoutMarkers(); }
    bool startsLinePerChild() override { return element_->startsLinePerChild(); }

private:
    guiHtml* element_;
};

class guiMarkupPage final : public guiPageReader {
public:
    guiMarkupPage(sstring markup, const sstring& directory);

    std::optional<sstring> readTitle() override;
    std::optional<guiPageSettings> readBody() override;
    guiPageContent readContent(guiHtml* element) override;

private:
    sstring markup_;
    datastream stream_;
    mlParser reader_;
    guiHtmlParser parser_;
    mlSection* body_ = nullptr;
};
