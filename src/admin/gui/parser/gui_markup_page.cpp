/*
 * Reads one page in steps over a single guiHtmlParser: the title, the body's settings, then the
 * content. readBody stores the section that readContent reads, so it has to run first; until it
 * has found one, readContent returns an empty root with complete false. That root starts with
 * copies of fields of the element it stands for.
 */
#include "admin/gui/parser/gui_markup_page.h"

#include <utility>

guiPageContentRoot::guiPageContentRoot(guiHtml* element) : element_(element) {
    setParent(element);
    documentPath = element->documentPath;
    useSystemFont = element->useSystemFont;
    textColor = element->textColor;
    linkColor = element->linkColor;
    activeLinkColor = element->activeLinkColor;
    fontOverride = element->fontOverride;
    alignment = element->alignment;
    // The parser also writes these of a container (guiHtml::adoptContent takes them back).
    requestedSize = element->requestedSize;
    space = element->space;
}

// Each member is built on the one before it, so their declaration order in the class has to stay.
guiMarkupPage::guiMarkupPage(sstring markup, const sstring& directory)
    : markup_(std::move(markup)), stream_(markup_), reader_(&stream_), parser_(&reader_, directory) {}

std::optional<sstring> guiMarkupPage::readTitle() {
    mlSection* title = parser_.findSection(sstring("title"));
    if (title == nullptr) return std::nullopt;
    return parser_.pullText(title);
}

std::optional<guiPageSettings> guiMarkupPage::readBody() {
    body_ = parser_.findSection(sstring("body"));
    if (body_ == nullptr) body_ = parser_.findSection(sstring("html"));
    if (body_ == nullptr) return std::nullopt;
    return guiHtmlParser::readPageSettings(body_);
}

guiPageContent guiMarkupPage::readContent(guiHtml* element) {
    guiPageContent content{std::make_unique<guiPageContentRoot>(element), false};
    if (body_ == nullptr) return content;
    // A throw skips the assignment to complete, so the caller can tell a partial tree from a full
    // one.
    try {
        parser_.pullContentFor(element, content.root.get(), body_);
        content.complete = true;
    } catch (...) {
        // What was read before the reader gave up stays in the tree.
    }
    return content;
}
