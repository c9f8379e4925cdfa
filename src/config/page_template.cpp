/*
 * Loads page templates into an owner that frees them, working on a copy of the name.
 */
#include "config/page_template.h"

#include <cstdlib>
#include <string>

namespace config {

void FreeTemplate::operator()(PageTemplate *page) const noexcept { std::free(page); }

TemplatePtr LoadTemplate(std::string_view name) {
    std::string copy(name);
    return TemplatePtr(GetHtmlPage(copy.data()));
}

}  // namespace config
