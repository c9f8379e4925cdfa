#pragma once
// guiPageServices: what the elements need of the plug-in's upper layers (the
// markup parser, the picture loader, the page filters, the script windows).
// The elements are the ground floor and name none of those layers; the plug-in
// installs its services once, when its component is made. Until then markup
// reads as nothing, no filter runs and no picture loads.
#include <QPixmap>

#include <memory>
#include <optional>

#include "admin/gui/element/gui_page_settings.h"
#include "runtime/text/sstring.h"

class ScriptObject;
class ScriptPrivate;
class guiHtml;

// A page's content read from markup: a tree of its own, whose root stands below
// the element it is read into for what the content asks of the page above it
// (the window, the form, the directory) without being one of its children.
struct guiPageContent {
    std::unique_ptr<guiHtml> root;
    // False when the markup reader gave up: the tree holds what was read before.
    bool complete = false;
};

// One page's markup being read, in the order an element asks for it. Each step
// may throw when the markup reader gives up.
class guiPageReader {
public:
    virtual ~guiPageReader() = default;
    // The text of the document's title tag, if it has one.
    virtual std::optional<sstring> readTitle() = 0;
    // The settings of the body (of the document without one); none without either.
    virtual std::optional<guiPageSettings> readBody() = 0;
    // The body's content, built for the element (whose fields it inherits).
    virtual guiPageContent readContent(guiHtml* element) = 0;
};

class guiPageServices {
public:
    virtual ~guiPageServices() = default;

    // A reader of markup (a whole document, "<html>" included) whose elements
    // resolve relative paths against the directory (empty: their parent's).
    virtual std::unique_ptr<guiPageReader> openMarkup(sstring markup, const sstring& directory) = 0;
    // Runs the page filters and includes over a page's text in place.
    virtual bool filterPage(ScriptObject* page, const sstring& path, sstring& text, ScriptObject* session,
                            ScriptObject* form) = 0;
    // A picture for the script object's paths, shared through the pixmap cache.
    virtual bool loadPicture(ScriptObject* object, const sstring& path, QPixmap& picture) = 0;
    // Points the session's "currentControl" at the window's own control, named.
    virtual void setCurrentControl(ScriptPrivate* pagePrivate, const sstring& name) = 0;

    // The services stay installed for the life of the process (they hold no
    // state of their own); installing again replaces them.
    static void install(guiPageServices* services);
    static guiPageServices* current();
};
