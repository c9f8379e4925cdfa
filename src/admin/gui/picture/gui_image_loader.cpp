#include "admin/gui/picture/gui_image_loader.h"

#include <QPainter>
#include <QPixmapCache>

#include <algorithm>
#include <cstdlib>

#include "admin/gui/gui_component.h"
#include "admin/gui/gui_log.h"
#include "admin/gui/qt_bridge.h"

namespace {

constexpr int kFirstCacheLimit = 1024;
constexpr int kLargestCacheLimit = 10240;
int cacheLimit = kFirstCacheLimit;

const char* const kBrokenImagePath = "vfs://GuiWindow/broken.png";

// Owns a buffer the host service allocated with malloc.
struct HostBuffer {
    unsigned char* data = nullptr;
    unsigned int length = 0;
    ~HostBuffer() { std::free(data); }
};

bool readFile(ScriptObject* object, const sstring& path, HostBuffer& buffer) {
    return pGUI != nullptr && pGUI->loadBytes(object, path, &buffer.data, &buffer.length);
}

void keep(const QString& key, const QPixmap& picture) {
    const long long bytes = static_cast<long long>(picture.width()) * picture.height() * picture.depth() / 8;
    cacheLimit = static_cast<int>(std::min<long long>(cacheLimit + bytes, kLargestCacheLimit));
    QPixmapCache::setCacheLimit(cacheLimit);
    QPixmapCache::insert(key, picture);
}

// A sheet with a folded corner and a red cross: the picture of a picture that
// could not be shown.
QPixmap builtInBrokenImage() {
    QPixmap picture(16, 16);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setPen(QColor(128, 128, 128));
    painter.drawRect(1, 1, 13, 13);
    painter.setPen(QPen(QColor(255, 0, 0), 2));
    painter.drawLine(4, 4, 11, 11);
    painter.drawLine(11, 4, 4, 11);
    return picture;
}

}  // namespace

bool guiLoadImage(ScriptObject* object, const sstring& path, QPixmap& picture) {
    const QString key = sstoq(path);
    if (QPixmapCache::find(key, &picture)) return true;
    HostBuffer buffer;
    if (!readFile(object, path, buffer)) {
        guiLogError("guiLoadImage() - failed to load image %s; file not found\n", path.c_str());
        return false;
    }
    QPixmap decoded;
    if (!decoded.loadFromData(buffer.data, buffer.length)) {
        guiLogError("guiLoadImage() - failed to load image %s; bad format\n", path.c_str());
        return false;
    }
    keep(key, decoded);
    picture = decoded;
    return true;
}

std::optional<QPixmap> guiLoadImage(ScriptObject* object, const sstring& path) {
    QPixmap picture;
    if (!guiLoadImage(object, path, picture)) return std::nullopt;
    return picture;
}

bool guiLoadBrokenImage(ScriptObject* object, QPixmap& picture) {
    const sstring path(kBrokenImagePath);
    const QString key = sstoq(path);
    if (QPixmapCache::find(key, &picture)) return true;
    // The host serves no files of its own for a native component: a failed read
    // here is the usual case and not worth a line in the log.
    HostBuffer buffer;
    QPixmap decoded;
    if (!readFile(object, path, buffer) || !decoded.loadFromData(buffer.data, buffer.length))
        decoded = builtInBrokenImage();
    keep(key, decoded);
    picture = decoded;
    return true;
}

void guiFreeImages() { QPixmapCache::clear(); }

int guiImageCacheLimit() { return cacheLimit; }

void guiResetImageCache() {
    QPixmapCache::clear();
    cacheLimit = kFirstCacheLimit;
}
