#pragma once
// guiHtmlImage: a picture on a page (markup images and image inputs). The whole
// picture or the regions of its image map can be links: over a link the cursor
// is a hand and the border is highlighted, a click follows the link. A picture
// that cannot be loaded shows a sunken frame with the broken-image picture.
// A clip source (sound or movie) plays on the element: its frames replace the
// picture, the last one stays, and the end raises "event://eStopped".
#include <QPixmap>

#include <memory>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/movie/gui_movie.h"
#include "admin/gui/picture/gui_image_map.h"

class guiHtmlImage : public guiHtml {
public:
    guiHtmlImage();
    guiHtmlImage(const guiHtmlImage& other);
    ~guiHtmlImage() override;
    guiHtmlImage& operator=(const guiHtml& other) override;
    guiHtml* Clone(guiHtml* parent) override;

    int getType() override { return guiTypeImage; }
    // Its sizes follow the picture, loaded late, which marks nothing.
    guiSizeInputs sizeInputs() override { return guiSizeInputs::Unmarked; }
    bool canHitTest() override { return true; }
    // Links of the picture or its map load into the picture unless they name a target.
    bool takesOwnLinks() override { return true; }
    void paintTo(QPainter* painter, int dx, int dy, guiWidget* widget, const QRegion* region) override;
    void onShow() override;
    long getPreferredWidth() override;
    long getHeightEstimate(unsigned long width) override;
    void destroyChildWidget() override;
    void onMouseMove(int x, int y) override;
    void onMouseOff() override;
    void onMouseDown(int x, int y) override;

    void setSource(const sstring& path);
    // The file becomes the picture (or the clip) shown.
    bool takePictureFile(const sstring& path) override {
        setSource(path);
        return true;
    }
    const sstring& getSource() const { return imageSource; }
    // Keeps a copy of the map (none clears it).
    void setImageMap(const guiImageMap* map);
    void offerImageMap(const guiImageMap* map) override;
    const guiImageMap* getImageMap() const { return imageMap.get(); }
    // A clip plays once from its start; nothing for a picture.
    void play() override;
    // The clip player's: the frame becomes the picture (GUI thread).
    void setMovieFrame(const QPixmap* frame);
    static void onStopped(guiMovie* movie, void* element);
    const guiMovie& getMovie() const { return movie; }

    // The link under a point of the element: the map's answer, else the picture's link.
    sstring linkAt(int x, int y) const;
    bool isHovering() const { return hovering != 0; }
    bool isPictureLoaded() const { return pictureLoaded != 0; }
    bool isClip() const { return isMovie != 0; }
    int getPictureWidth() const { return pictureWidth; }
    int getPictureHeight() const { return pictureHeight; }
    const QPixmap& getPicture() const { return picture; }

    sstring imageLink;
    sstring mapName;
    std::int32_t autoPlay = 0;
    std::int32_t loopCount = 0;

private:
    void copyImageFieldsFrom(const guiHtmlImage& other);
    void setHovering(bool on);

    sstring imageSource;
    std::int32_t hovering = 0;
    std::unique_ptr<guiImageMap> imageMap;
    std::int32_t pictureWidth = 0;
    std::int32_t pictureHeight = 0;
    QPixmap picture;
    std::int32_t pictureLoaded = 0;
    std::int32_t isMovie = 0;
    guiMovie movie{nullptr, sstring()};
};
