#pragma once
// guiPageServices: what the elements need of the plug-in's upper layers (the
// markup parser, the picture loader, the page filters, the script windows).
// The elements are the ground floor and name none of those layers; the plug-in
// installs its services once, when its component is made. Until then markup
// reads as nothing, no filter runs and no picture loads.
#include <QPixmap>

#include "runtime/text/sstring.h"

class ScriptObject;
class ScriptPrivate;
class guiHtml;

class guiPageServices {
public:
    virtual ~guiPageServices() = default;

    // Reads markup (a whole document, "<html>" included) into the emptied
    // element: the page settings of its body and its content, relative paths
    // resolved against the directory (empty: the element's own). 1 when the
    // markup has a body; what was built stays when the reader throws.
    virtual int readMarkup(guiHtml* element, sstring markup, const sstring& directory) = 0;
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
