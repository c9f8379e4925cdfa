#pragma once
// Pictures of pages, backgrounds and scripts: the bytes come through the host's
// file service (virtual and relative paths resolve for the given script object),
// Qt decodes them, and the process-wide pixmap cache keeps each one under its
// path so that every element showing a file shares one decoded picture.
// GUI thread only.
#include <QPixmap>

#include <optional>

#include "runtime/text/sstring.h"

class ScriptObject;

// True when the picture is available (from the cache or newly loaded). A file
// that cannot be read or decoded logs why, each time it is tried.
bool guiLoadImage(ScriptObject* object, const sstring& path, QPixmap& picture);
// The cached picture of the path (loading it when absent), or none.
std::optional<QPixmap> guiLoadImage(ScriptObject* object, const sstring& path);
// The picture shown in place of one that cannot be loaded: the host's
// "vfs://GuiWindow/broken.png", or the plug-in's own when the host has none.
bool guiLoadBrokenImage(ScriptObject* object, QPixmap& picture);
void guiFreeImages();

// The limit given to the pixmap cache in kilobytes: 1024 at first, grown by every
// picture loaded, never beyond 10240.
int guiImageCacheLimit();
// For tests: back to the first limit, the cache emptied.
void guiResetImageCache();
