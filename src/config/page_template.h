#pragma once
// The one owner of a loaded page template (GetHtmlPage hands out a block that
// free() releases; its lines belong to the catalogue).

#include <memory>
#include <string_view>

#include "config/html_page.h"

namespace config {

struct FreeTemplate {
    void operator()(PageTemplate *page) const noexcept;
};
using TemplatePtr = std::unique_ptr<PageTemplate, FreeTemplate>;

// The template of the page, or empty; the name is left as it is (GetHtmlPage
// upper-cases a copy).
TemplatePtr LoadTemplate(std::string_view name);

}  // namespace config
