/*
 * Shows a still picture or a movie as a page element with a border, an optional link and an
 * optional image map. setSource picks between the two by path, loads the file and, for a still of
 * a new size, requests a fresh layout; movie frames arrive later through setMovieFrame. Both end
 * up in the same picture field, which paintTo draws. The mouse handlers all ask linkAt for the
 * target under the pointer, so cursor, hover border and click agree. Callbacks and page handlers
 * can outlive an element, hence the isLive checks.
 */
#include "admin/gui/picture/gui_html_image.h"

#include <QPainter>
#include <QPalette>
#include <qdrawutil.h>

#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_live_elements.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/picture/gui_image_loader.h"
#include "runtime/text/istring.h"

namespace {
ScriptObject* pageObjectOf(guiHtml* element) {
    guiHtmlBase* root = element->getBaseHtml();
    return root != nullptr ? root->getPageObject() : nullptr;
}
}  // namespace

// The movie reports its end to a static function, so this pointer is registered with it as the
// context.
guiHtmlImage::guiHtmlImage() { movie.onStopped(&guiHtmlImage::onStopped, this); }

guiHtmlImage::guiHtmlImage(const guiHtmlImage& other) : guiHtml(other) {
    // The copy has a movie of its own, which must report to the copy and not to the original.
    movie.onStopped(&guiHtmlImage::onStopped, this);
    copyImageFieldsFrom(other);
}

guiHtmlImage::~guiHtmlImage() = default;

guiHtmlImage& guiHtmlImage::operator=(const guiHtml& other) {
    if (&other == this) return *this;
    guiHtml::operator=(other);
    // Assigning from an element that is not a picture copies only the guiHtml part.
    if (auto* image = dynamic_cast<const guiHtmlImage*>(&other); image != nullptr) copyImageFieldsFrom(*image);
    return *this;
}

guiHtml* guiHtmlImage::Clone(guiHtml* newParent) {
    auto* copy = new guiHtmlImage(*this);
    copy->setParent(newParent);
    return copy;
}

void guiHtmlImage::copyImageFieldsFrom(const guiHtmlImage& other) {
    imageLink = other.imageLink;
    mapName = other.mapName;
    autoPlay = other.autoPlay;
    loopCount = other.loopCount;
    setImageMap(other.imageMap.get());
    // The copy loads its own picture (from the cache when the original has it).
    setSource(other.imageSource);
}

void guiHtmlImage::offerImageMap(const guiImageMap* map) {
    // Ignores case. A picture without a map name matches nothing, since pullImageMap drops unnamed
    // maps.
    if (istring(mapName) == map->getName()) setImageMap(map);
}

void guiHtmlImage::setImageMap(const guiImageMap* map) {
    // Keeps its own clone, so the parser's map may go away; null removes the current map.
    imageMap.reset(map != nullptr ? map->Clone() : nullptr);
}

void guiHtmlImage::setSource(const sstring& path) {
    // Setting the same path again neither reloads the file nor restarts a movie.
    if (path == imageSource) return;
    setCurrentDirectory();
    imageSource = path;
    movie.freeMovie();
    ScriptObject* page = pageObjectOf(this);
    if (guiMovie::isMovie(path)) {
        // Cleared before loading, so a movie that fails to load leaves no old picture behind.
        pictureLoaded = 0;
        isMovie = 1;
        picture = QPixmap();
        if (!movie.loadFile(page, path)) return;
        pictureLoaded = movie.hasVideo() ? 1 : 0;
        if (movie.hasVideo()) movie.setRenderTarget(this);
        return;
    }
    isMovie = 0;
    QPixmap loaded;
    pictureLoaded = guiLoadImage(page, path, loaded) ? 1 : 0;
    // A failed load keeps the previous pictureWidth and pictureHeight, so the page is not laid out
    // again for the broken-image sign.
    if (pictureLoaded == 0) {
        QPixmap broken;
        if (guiLoadBrokenImage(page, broken)) picture = broken;
        return;
    }
    picture = loaded;
    guiWidget* widget = getTopLevelWidget();
    // An unchanged size needs no new layout, only a repaint of this element's area.
    if (picture.width() == pictureWidth && picture.height() == pictureHeight) {
        if (widget != nullptr) {
            guiRect area;
            getRectInWidget(&area);
            // Painted at once: the new picture shows before anything else runs.
            widget->repaint(area.x, area.y, area.cx, area.cy);
        }
        return;
    }
    // Stored before the layout runs, because getPreferredWidth and getHeightEstimate read them.
    pictureWidth = picture.width();
    pictureHeight = picture.height();
    if (widget != nullptr)
        if (guiHtmlBase* root = getBaseHtml(); root != nullptr) root->updateLayout(guiLayoutUpdate::PlaceAndRepaint);
}

long guiHtmlImage::getPreferredWidth() { return pictureWidth + 2 * static_cast<long>(border); }

// The offered width is ignored, as pictures are not scaled: 100 pixels high with a border of 2
// gives 104.
long guiHtmlImage::getHeightEstimate(unsigned long) { return pictureHeight + 2 * static_cast<long>(border); }

void guiHtmlImage::paintTo(QPainter* painter, int dx, int dy, guiWidget* widget, const QRegion* region) {
    if (region != nullptr) painter->setClipRegion(*region);
    guiRect outer = rect;
    outer.x += dx;
    outer.y += dy;
    paintBorder(painter, &outer, hovering);
    const int b = static_cast<int>(border);
    const QRect inner(outer.x + b, outer.y + b, outer.cx - 2 * b, outer.cy - 2 * b);
    if (inner.width() > 0 && inner.height() > 0) {
        if (pictureLoaded != 0) {
            // Drawn at its natural size and cut off at the inner area.
            painter->drawPixmap(inner.topLeft(), picture, QRect(0, 0, inner.width(), inner.height()));
        } else if (isMovie == 0) {
            // A still that failed to load gets a sunken panel with the broken-image sign 2 pixels
            // inside; a movie without a frame leaves the area unpainted.
            const QPalette palette = widget != nullptr ? widget->palette() : QPalette();
            const QBrush fill(palette.color(QPalette::Window));
            qDrawShadePanel(painter, inner, palette, true, 1, &fill);
            if (!picture.isNull())
                painter->drawPixmap(inner.x() + 2, inner.y() + 2, picture, 0, 0, inner.width() - 4,
                                    inner.height() - 4);
        }
    }
    paintChildrenTo(painter, outer.x, outer.y, widget, region);
}

void guiHtmlImage::onShow() {
    guiHtml::onShow();
    if (isMovie != 0 && autoPlay != 0) movie.play(loopCount);
}

void guiHtmlImage::destroyChildWidget() {
    // Stopped first, so that no frame arrives while the widget is being torn down.
    movie.stop();
    guiHtml::destroyChildWidget();
}

void guiHtmlImage::play() {
    if (isMovie != 0) movie.play(0);
}

void guiHtmlImage::setMovieFrame(const QPixmap* frame) {
    // Drops a late frame once the source has changed to a still.
    if (isMovie == 0 || frame == nullptr) return;
    picture = *frame;
    if (getTopLevelWidget() != nullptr) update();
}

void guiHtmlImage::onStopped(guiMovie*, void* element) {
    auto* image = static_cast<guiHtmlImage*>(element);
    // The element may be gone by the time the movie stops, so the pointer is checked before it is
    // used.
    if (!guiLiveElements::isLive(image)) return;
    (void)image->onEvent(sstring("event://eStopped"), image->getCustomObject());
}

sstring guiHtmlImage::linkAt(int x, int y) const {
    // With a map set, the map alone decides; imageLink is not a fallback for points outside its
    // regions.
    if (imageMap) return imageMap->hitTest(x, y);
    return imageLink;
}

void guiHtmlImage::setHovering(bool on) {
    hovering = on ? 1 : 0;
    if (guiWidget* widget = getTopLevelWidget(); widget != nullptr)
        widget->setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The border is painted according to hovering, so it has to be redrawn.
    update();
}

void guiHtmlImage::onMouseMove(int x, int y) {
    // Acts only on a change, so moving within one link does not set the cursor or repaint again.
    const bool overLink = linkAt(x, y).getLength() != 0;
    if (hovering != 0 && !overLink) setHovering(false);
    if (hovering == 0 && overLink) setHovering(true);
    guiHtml::onMouseMove(x, y);
}

void guiHtmlImage::onMouseOff() {
    if (hovering != 0) setHovering(false);
    guiHtml::onMouseOff();
}

void guiHtmlImage::onMouseDown(int x, int y) {
    guiHtml::onMouseDown(x, y);
    // The mouse-down handler may have replaced the page.
    if (!guiLiveElements::isLive(this)) return;
    const sstring link = linkAt(x, y);
    if (link.getLength() != 0) (void)onHyperlink(link, getCustomObject());
}
