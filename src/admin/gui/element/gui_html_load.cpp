// Loading content into an element: files (pages, or pictures shown as one image;
// on an image element, as its picture), markup text, sources named by the
// markup, background pictures and the directory that relative paths resolve
// against.
#include <memory>
#include <optional>
#include <utility>

#include "admin/gui/element/gui_file_type.h"
#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_page_services.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/gui_log.h"
#include "runtime/streams/textstream.h"
#include "runtime/text/istring.h"

namespace {

// Gives null when the element has no root, and callers hand that on as the page object.
ScriptObject* pageObjectOf(guiHtml* element) {
    guiHtmlBase* root = element->getBaseHtml();
    return root != nullptr ? root->getPageObject() : nullptr;
}

// The path as the value of a double-quoted attribute.
sstring quotedAttribute(const sstring& path) {
    sstring out("\"");
    for (unsigned i = 0; i < path.getLength(); ++i) {
        if (path[i] == '"')
            out += "&quot;";
        else if (path[i] == '&')
            out += "&amp;";
        else
            out += path[i];
    }
    out += "\"";
    return out;
}

void logUnreadMarkup() { guiLogError("guiHtml::setText() - the markup could not be read to its end\n"); }

}  // namespace

// Returns 1 on success and 0 when a page can't be opened or its markup isn't applied. The anchor
// is cut off first, so page.html#top loads page.html and then looks for top, while a bare #top
// skips loading and only scrolls.
int guiHtml::loadFile(sstring path) {
    guiHtmlBase* root = getBaseHtml();
    sstring anchor;
    if (const unsigned hash = path.find(static_cast<unsigned short>('#')); hash != sstring::npos) {
        anchor = path.subString(hash + 1);
        path = path.subString(0, hash);
    }
    if (path.getLength() != 0) {
        if (root != nullptr) root->updateLayout(guiLayoutUpdate::PlaceAndRepaint);
        const guiFileType kind = getFindFileType(path);
        if (kind != guiFilePage) {
            // A picture or clip on a picture takes its place; anywhere else the
            // content becomes one image.
            if (takePictureFile(path)) return 1;
            // documentPath is left alone here and goes along as the directory, since the picture
            // is content of the current document and not a new one.
            return setText(sstring("<img src=") + quotedAttribute(path) + ">", documentPath);
        }
        // Must run before documentPath is overwritten, because it derives the directory from the
        // old value.
        setCurrentDirectory();
        documentPath = path;
        ScriptObject* page = pageObjectOf(this);
        if (pGUI != nullptr) (void)pGUI->canonicalize(page, documentPath);
        std::unique_ptr<textstream> stream(pGUI != nullptr ? pGUI->loadTextStream(page, path) : nullptr);
        if (!stream) {
            guiLogError("guiHtml::loadFile() - failed to load file %s\n", path.c_str());
            return 0;
        }
        sstring text = stream->toString();
        stream.reset();
        if (guiPageServices* services = guiPageServices::current(); pGUI != nullptr && services != nullptr)
            (void)services->filterPage(page, path, text, pGUI->getSession(),
                                       root != nullptr ? root->getFormObject() : nullptr);
        if (setText(text, sstring()) == 0) {
            guiLogError("guiHtml::loadFile() - failed to apply content from %s\n", path.c_str());
            return 0;
        }
    }
    // The lookup has to follow setText(), which replaces the children. An unknown bookmark leaves
    // the scroll position as it is and still counts as success.
    if (anchor.getLength() != 0 && root != nullptr && root->vertScrollBar != nullptr) {
        if (guiHtml* marked = root->getBookmarked(anchor); marked != nullptr) {
            // Clamped to the scroll range: a bookmark at y 900 with scrollMaxY 600 scrolls to 600.
            root->scrollY = std::min(marked->rect.y, root->scrollMaxY);
            root->updateScrollbarRanges();
            if (guiWidget* widget = root->getTopLevelWidget(); widget != nullptr) widget->repaint();
        }
    }
    return 1;
}

// Returning false makes loadFile() fall back to wrapping the file in an img tag.
bool guiHtml::takePictureFile(const sstring&) { return false; }

int guiHtml::loadBackground(sstring path) {
    // Pages are refused before any background state changes.
    if (getFindFileType(path) == guiFilePage) return 0;
    setBackgroundImage(path);
    return 1;
}

void guiHtml::setBackgroundImage(const sstring& path) {
    // An unchanged path keeps the current pixmap and backgroundLoaded without another load.
    if (istring(path) == backgroundImage) return;
    setCurrentDirectory();
    backgroundImage = path;
    guiPageServices* services = guiPageServices::current();
    backgroundLoaded = services != nullptr && services->loadPicture(pageObjectOf(this), path, backgroundPixmap) ? 1 : 0;
}

std::optional<guiPageSettings> guiHtml::readPageBody(guiPageReader& reader) {
    readPageTitle(reader);
    return reader.readBody();
}

bool guiHtml::readPageContent(guiPageReader& reader) {
    guiPageContent content = reader.readContent(this);
    // Markup the reader gives up on leaves what was built so far.
    if (content.root) adoptContent(*content.root);
    return content.complete;
}

int guiHtml::readMarkup(guiPageReader& reader) {
    const std::optional<guiPageSettings> body = readPageBody(reader);
    // No body ends the read before any settings or content are applied.
    if (!body) return 0;
    applyPageHead(*body);
    if (!readPageContent(reader)) {
        logUnreadMarkup();
        return 0;
    }
    applyPageTail(*body);
    return 1;
}

// The old children go before parsing starts, so a failed read doesn't bring them back. Returns 0
// as well when there are no page services.
int guiHtml::setText(const sstring& text, const sstring& directory) {
    destroyChildWidget();
    deleteChildren();
    scrollX = scrollY = 0;
    sstring wrapped = sstring("<html>") + text + "</html>";
    int result = 0;
    guiHtmlBase* holder = getBaseHtml();
    // Layout stays held while the tree is rebuilt. The catch-all below swallows exceptions so that
    // the matching releaseLayout() is still reached.
    if (holder != nullptr) holder->holdLayout();
    // Only replacing the root's own content clears the text caches; a nested element leaves them
    // in place.
    if (holder == this) holder->textCaches().clear();
    try {
        if (guiPageServices* services = guiPageServices::current(); services != nullptr)
            result = readMarkup(*services->openMarkup(std::move(wrapped), directory));
    } catch (...) {
        logUnreadMarkup();
    }
    if (holder != nullptr) holder->releaseLayout();
    (void)dynamicLoad();
    if (guiWidget* widget = getTopLevelWidget(); widget != nullptr && widget->isVisible()) guiHtml::onShow();
    if (guiHtmlBase* root = getBaseHtml(); root != nullptr) root->updateLayout(guiLayoutUpdate::PlaceAndRepaint);
    return result;
}

// Loads this element's pending source, then those of its children. One failure makes the answer 0,
// but the remaining children are still tried.
int guiHtml::dynamicLoad() {
    int answer = 1;
    if (source.getLength() != 0) {
        const sstring copy = source;
        // Cleared before loading because loadFile() reaches setText(), which calls dynamicLoad()
        // on this same element; a source still set would recurse without end.
        source = sstring();
        answer = loadFile(copy);
    }
    for (unsigned i = 0; i < getChildCount(); ++i)
        if (guiHtml* child = getChildElement(i))
            if (child->dynamicLoad() == 0) answer = 0;
    return answer;
}

void guiHtml::setCurrentDirectory() {
    sstring directory = documentPath;
    // Unifying the separators lets one search find the last one: a\b/page.html gives a/b. Only the
    // local copy changes, not documentPath.
    for (unsigned i = 0; i < directory.getLength(); ++i)
        if (directory[i] == '\\') directory[i] = '/';
    if (const unsigned slash = directory.rfind(static_cast<unsigned short>('/')); slash != sstring::npos)
        directory = directory.subString(0, slash);
    if (pGUI != nullptr) pGUI->setCurrentDirectory(pageObjectOf(this), directory);
}
