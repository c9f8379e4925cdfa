// Script components in page windows end to end under Xvfb with the real rez: a
// component class of the script draws its object element through the toolkit,
// hears the mouse and its life cycle, and the test checks the pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <set>
#include <string>

#include "rez_page_fixture.h"

namespace {

using gui_test::ColourBox;
using gui_test::RezPageFixture;

// A 160 x 80 component on white; the bad classid and the unknown class show
// their border and background only.
std::string ComponentPage(const std::string& tile) {
    return "<html><head><title>Component page</title></head><body bgcolor=#ffffff>"
           "<object classid=Swatch name=sw width=160 height=80 border=0>"
           "<param name=colour value=\"#ff0000\"><param name=flag value><div><param name=tile value=\"" + tile +
           "\"></div><param value=nameless></object><br>"
           "<object classid=\"1+2\" width=40 height=20 bgcolor=#00ffff></object><br>"
           "<object classid=NoSuchClass width=40 height=20 bgcolor=#ff00ff></object>"
           "</body></html>";
}

// The component class: fills, a line, tiles and text in every paint; a green
// square once clicked.
const char* const kSwatchCode =
    "var Console = include('Console');\n"
    "var GuiImage = include('GuiImage');\n"
    "var tile = null, paintedWidth = 0, clicks = 0, destroys = 0;\n"
    "function init() {\n"
    "  this.listen('eCreate', function(s) {\n"
    "    tile = new GuiImage(this.tile);\n"
    "    Console.print('create ' + this.colour + ' ' + this.flag + ' ' + this.name + ' ' + tile.width + ' '\n"
    "      + this.toolkit.XCENTER + ' ' + this.mouse.x + ' ' + (typeof this.setSize) + ' ' + (typeof this.play) + '\\n');\n"
    "  });\n"
    "  this.listen('ePaint', function(s) {\n"
    "    var t = this.toolkit;\n"
    "    t.fill();\n"
    "    t.color = this.colour;\n"
    "    t.fill();\n"
    "    t.fill('#0000ff', {left: 120});\n"
    "    t.color = '#00ff00';\n"
    "    t.drawLine('', 0, 79, 159, 79);\n"
    "    t.drawImage(tile, 0, 0, 32, 32);\n"
    "    t.drawText('[[b]]X', {left: 40, top: 0, width: 40, height: 30}, t.XCENTER);\n"
    "    if (clicks > 0) t.fill('#00ff00', {left: 40, top: 40, width: 20, height: 20});\n"
    "    if (paintedWidth != t.rect.width) Console.print('paint ' + t.rect.width + 'x' + t.rect.height + '\\n');\n"
    "    paintedWidth = t.rect.width;\n"
    "  });\n"
    "  this.listen('eMouseDown', function(s) {\n"
    "    ++clicks;\n"
    "    // Outside a paint the drawing methods draw nothing.\n"
    "    this.toolkit.fill('#ffff00');\n"
    "    this.toolkit.repaint(40, 40, 20, 20);\n"
    "    Console.print('down ' + this.mouse.x + ' ' + this.mouse.y + '\\n');\n"
    "    if (clicks == 1) this.setSize(200, '100');\n"
    "    if (clicks == 2) this.window.close();\n"
    "  });\n"
    "  this.listen('eDestroy', function(s) { Console.print('destroy ' + (++destroys) + '\\n'); });\n"
    "}\n";

const char* const kComponentScript =
    "var Swatch = include('Swatch');\n"
    "var GuiImage = include('GuiImage');\n"
    "var GuiSizePolicy = include('GuiSizePolicy');\n"
    "var TILE = PAGE.replace('page.html', 'tile.png');\n"
    "var tile = new GuiImage(TILE);\n"
    "var empty = new GuiImage();\n"
    "Console.print('image ' + tile.width + 'x' + tile.height + ' ' + empty.width + 'x' + empty.height + ' '\n"
    "  + empty.loadFile('missing.png') + ' ' + tile.loadFile(TILE, 2) + ' ' + tile.width + '\\n');\n"
    "Console.print('policy ' + GuiSizePolicy.SCROLL + ' ' + GuiSizePolicy.FIXED + ' ' + GuiSizePolicy.OTHER + '\\n');\n"
    "var w = new GuiWindow(PAGE);\n"
    "w.listen('ePostOpen', function(s) { Console.print('open\\n'); });\n"
    "w.show();\n"
    "Console.print('closed\\n');\n";

class ComponentWindows : public RezPageFixture {};

// A 16 x 16 tile: yellow with a dark-blue top-left quarter.
std::string WriteTile(gui_test::GuiPackage& package) {
    QImage tile(16, 16, QImage::Format_RGB32);
    tile.fill(qRgb(255, 255, 0));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) tile.setPixel(x, y, qRgb(0, 0, 128));
    const std::string path = package.File("tile.png", "");
    EXPECT_TRUE(tile.save(QString::fromStdString(path), "PNG"));
    return path;
}

TEST_F(ComponentWindows, AComponentDrawsHearsTheMouseAndIsDestroyedOnce) {
    const std::string tile = WriteTile(package_);
    ASSERT_TRUE(package_.Component("Swatch", kSwatchCode, {"init=CONSTRUCTOR"}));
    Start(ComponentPage(tile), kComponentScript);
    Line("image 16x16 0x0 false false 16");
    Line("policy SCROLL FIXED null");
    Line("create #ff0000 1 sw 16 1 0 function function");
    // The window's first paint may reach the script while show() still waits
    // for the window to open, before its ePostOpen handler runs.
    const std::set<std::string> opening = {Line(""), Line("")};
    EXPECT_EQ(opening, (std::set<std::string>{"open\n", "paint 160x80\n"}));
    const std::string window = x_.FindWindow("Component page");
    ASSERT_FALSE(window.empty());
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return !ColourBox(image, qRgb(0, 0, 255)).isEmpty() && !ColourBox(image, qRgb(255, 0, 255)).isEmpty();
    });
    gui_test::KeepScreenshot(shot, "component");
    // Red client area with the blue last 40 columns.
    const QRect red = ColourBox(shot, qRgb(255, 0, 0));
    const QRect blue = ColourBox(shot, qRgb(0, 0, 255));
    ASSERT_FALSE(red.isEmpty());
    EXPECT_EQ(red.height(), 79);  // the black line takes the last row
    EXPECT_EQ(blue.size(), QSize(40, 79));
    const QPoint origin(blue.left() - 120, blue.top());
    EXPECT_EQ(red.left(), origin.x());
    // An empty colour draws black whatever "color" holds.
    EXPECT_EQ(shot.pixel(origin + QPoint(100, 79)), qRgb(0, 0, 0));
    // The 16 x 16 tile repeats twice each way over the 32 x 32 box.
    for (const QPoint corner : {QPoint(0, 0), QPoint(16, 0), QPoint(0, 16), QPoint(16, 16)}) {
        EXPECT_EQ(shot.pixel(origin + corner + QPoint(2, 2)), qRgb(0, 0, 128)) << corner.x() << "," << corner.y();
        EXPECT_EQ(shot.pixel(origin + corner + QPoint(12, 12)), qRgb(255, 255, 0)) << corner.x() << "," << corner.y();
    }
    EXPECT_EQ(shot.pixel(origin + QPoint(2, 34)), qRgb(255, 0, 0));
    // The bold X in black, centred in its 40 columns.
    const QRect text = ColourBox(shot.copy(QRect(origin + QPoint(40, 0), QSize(40, 30))), qRgb(0, 0, 0));
    ASSERT_FALSE(text.isEmpty());
    EXPECT_NEAR(text.center().x(), 20, 3);
    // The passive elements keep their backgrounds.
    EXPECT_EQ(ColourBox(shot, qRgb(0, 255, 255)).width(), 40);
    EXPECT_EQ(ColourBox(shot, qRgb(255, 0, 255)).width(), 40);

    x_.Click(window, origin.x() + 50, origin.y() + 45);
    Line("down 50 45");
    // setSize takes an integer and a text; the layout gives the new size.
    Line("paint 200x100");
    const QImage clicked = x_.WaitPixels(window, [&](const QImage& image) {
        return image.pixel(origin + QPoint(50, 50)) == qRgb(0, 255, 0) &&
               ColourBox(image, qRgb(0, 0, 255)).size() == QSize(80, 100);
    });
    gui_test::KeepScreenshot(clicked, "component-clicked");
    EXPECT_EQ(ColourBox(clicked, qRgb(0, 255, 0)).size(), QSize(20, 20));
    EXPECT_EQ(ColourBox(clicked, qRgb(0, 0, 255)).size(), QSize(80, 100));
    EXPECT_TRUE(ColourBox(clicked, qRgb(255, 255, 0)).width() <= 32);  // no yellow fill from the mouse handler

    // The second click closes the window from the handler.
    x_.Click(window, origin.x() + 3, origin.y() + 70);
    Line("down 3 70");
    Line("destroy 1");
    Line("closed");
    const std::string errors = FinishWithErrors();
    EXPECT_NE(errors.find("guiHtmlCustom: unable to construct instance of component 1+2\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("guiHtmlCustom: unable to construct instance of component NoSuchClass\n"), std::string::npos)
        << errors;
}

// Many overlapping fills, then a picture drawn, replaced by a load in the middle
// of the paint and drawn again: the fills come out as the same fills made with
// a QPainter, each picture as it was when it was drawn.
const char* const kLayersCode =
    "var Console = include('Console');\n"
    "var GuiImage = include('GuiImage');\n"
    "var tile = null, told = false;\n"
    "var colours = ['#ff0000', '#00ff00', '#0000ff'];\n"
    "function init() {\n"
    "  this.listen('ePaint', function(s) {\n"
    "    var t = this.toolkit;\n"
    "    if (tile == null) tile = new GuiImage(this.first);\n"
    "    t.fill('#ffffff');\n"
    "    for (var i = 0; i < 60; ++i) t.fill(colours[i % 3], {left: i, top: i % 20, width: 30, height: 30});\n"
    "    t.drawImage(tile, 90, 0, 16, 16);\n"
    "    var swapped = tile.loadFile(this.second);\n"
    "    t.drawImage(tile, 90, 20, 16, 16);\n"
    "    tile.loadFile(this.first);\n"
    "    if (!told) Console.print('painted ' + swapped + '\\n');\n"
    "    told = true;\n"
    "  });\n"
    "}\n";

TEST_F(ComponentWindows, DrawingKeptDuringAPaintComesOutInOrderAroundOtherCalls) {
    const std::string first = WriteTile(package_);
    QImage magenta(16, 16, QImage::Format_RGB32);
    magenta.fill(qRgb(255, 0, 255));
    const std::string second = package_.File("magenta.png", "");
    ASSERT_TRUE(magenta.save(QString::fromStdString(second), "PNG"));
    ASSERT_TRUE(package_.Component("Layers", kLayersCode, {"init=CONSTRUCTOR"}));
    Start("<html><head><title>Layers page</title></head><body bgcolor=#ffffff>"
          "<object classid=Layers width=120 height=60 border=0><param name=first value=\"" + first +
              "\"><param name=second value=\"" + second + "\"></object></body></html>",
          "var Layers = include('Layers');\n"
          "var w = new GuiWindow(PAGE);\n"
          "w.show();\n");
    Line("painted true");
    const std::string window = x_.FindWindow("Layers page");
    ASSERT_FALSE(window.empty());
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return !ColourBox(image, qRgb(0, 0, 128)).isEmpty() && !ColourBox(image, qRgb(255, 0, 255)).isEmpty();
    });
    gui_test::KeepScreenshot(shot, "component-layers");
    const QPoint origin = ColourBox(shot, qRgb(0, 0, 128)).topLeft() - QPoint(90, 0);

    QImage expected(90, 60, QImage::Format_RGB32);
    expected.fill(qRgb(255, 255, 255));
    {
        QPainter painter(&expected);
        const QRgb colours[3] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
        for (int i = 0; i < 60; ++i) painter.fillRect(i, i % 20, 30, 30, QColor(colours[i % 3]));
    }
    int different = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (shot.pixel(origin + QPoint(x, y)) != expected.pixel(x, y)) ++different;
    EXPECT_EQ(different, 0);
    // The first picture as loaded when drawn, the second after the load.
    EXPECT_EQ(shot.pixel(origin + QPoint(92, 2)), qRgb(0, 0, 128));
    EXPECT_EQ(shot.pixel(origin + QPoint(102, 12)), qRgb(255, 255, 0));
    EXPECT_EQ(ColourBox(shot, qRgb(255, 0, 255)), QRect(origin + QPoint(90, 20), QSize(16, 16)));
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Finish();
}

// Rects and colours of every kind a script may give, in one paint: literals with
// more colours than the toolkit remembers, a rect through its prototype, one
// with a getter and a proxy (their reads run as a script's would), a String
// object and an empty text for the colour, a width that is no number, and an
// array that is no rect. The pixels are the same fills made with a QPainter.
const char* const kKindsCode =
    "var Console = include('Console');\n"
    "var told = false, reads = 0;\n"
    "var colours = ['#ff0000', '#00ff00', '#0000ff', '#ffff00', '#00ffff', '#ff00ff', 'black'];\n"
    "function init() {\n"
    "  this.listen('ePaint', function(s) {\n"
    "    var t = this.toolkit;\n"
    "    t.fill('#ffffff');\n"
    "    for (var i = 0; i < 21; ++i) t.fill(colours[(i * 3) % 7], {left: i * 4, top: 0, width: 4, height: 10});\n"
    "    t.fill('#ff0000', Object.create({left: 0, top: 10, width: 10, height: 10}));\n"
    "    t.fill('#00ff00', {left: 10, top: 10, width: 10, get height() { ++reads; return 10; }});\n"
    "    t.fill('#0000ff', new Proxy({left: 20, top: 10, width: 10, height: 10},\n"
    "                                {get: function(o, k) { ++reads; return o[k]; }}));\n"
    "    t.fill(new String('#ff00ff'), {left: 30, top: 10, width: 10, height: 10});\n"
    "    t.color = '#00ffff';\n"
    "    t.fill('', {left: 40, top: 10, width: 10, height: 10});\n"
    "    t.fill('#ff8000', {left: 0, top: 20, width: '10', height: 10});\n"
    "    t.fill('#000000', [0, 20, 10, 10]);\n"
    "    if (!told) Console.print('painted ' + reads + '\\n');\n"
    "    told = true;\n"
    "  });\n"
    "}\n";

TEST_F(ComponentWindows, RectsAndColoursOfEveryKindDrawAsAScriptReadsThem) {
    ASSERT_TRUE(package_.Component("Kinds", kKindsCode, {"init=CONSTRUCTOR"}));
    Start("<html><head><title>Kinds page</title></head><body bgcolor=#808080>"
          "<object classid=Kinds width=120 height=40 border=0></object></body></html>",
          "var Kinds = include('Kinds');\n"
          "var w = new GuiWindow(PAGE);\n"
          "w.show();\n");
    // the getter once, the proxy's trap for each of the four
    Line("painted 5");
    const std::string window = x_.FindWindow("Kinds page");
    ASSERT_FALSE(window.empty());
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return ColourBox(image, qRgb(255, 128, 0)).width() >= 120;
    });
    gui_test::KeepScreenshot(shot, "component-kinds");
    const QPoint origin = ColourBox(shot, qRgb(255, 128, 0)).topLeft() - QPoint(0, 20);

    QImage expected(120, 40, QImage::Format_RGB32);
    expected.fill(qRgb(255, 255, 255));
    {
        QPainter painter(&expected);
        const QRgb colours[7] = {qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(0, 0, 255), qRgb(255, 255, 0),
                                 qRgb(0, 255, 255), qRgb(255, 0, 255), qRgb(0, 0, 0)};
        for (int i = 0; i < 21; ++i) painter.fillRect(i * 4, 0, 4, 10, QColor(colours[(i * 3) % 7]));
        const QRgb row[5] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 0, 255), qRgb(0, 255, 255)};
        for (int i = 0; i < 5; ++i) painter.fillRect(i * 10, 10, 10, 10, QColor(row[i]));
        painter.fillRect(0, 20, 120, 10, QColor(255, 128, 0));
    }
    int different = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (shot.pixel(origin + QPoint(x, y)) != expected.pixel(x, y)) ++different;
    EXPECT_EQ(different, 0);
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Finish();
}

// A paint handler that asks for the next paint itself, as an animation does: each
// repaint asked inside a paint brings one more paint, the last one's colour stays.
const char* const kAnimationCode =
    "var Console = include('Console');\n"
    "var paints = 0;\n"
    "var colours = ['#ff0000', '#00ff00', '#ffff00', '#00ffff', '#0000ff'];\n"
    "function init() {\n"
    "  this.listen('ePaint', function(s) {\n"
    "    var t = this.toolkit;\n"
    "    ++paints;\n"
    "    t.fill(colours[Math.min(paints, 5) - 1], {left: 0, top: 0, width: t.rect.width, height: t.rect.height});\n"
    "    if (paints < 5) t.repaint();\n"
    "    if (paints == 5) Console.print('painted ' + paints + '\\n');\n"
    "  });\n"
    "}\n";

TEST_F(ComponentWindows, ARepaintAskedInsideAPaintBringsTheNextPaint) {
    ASSERT_TRUE(package_.Component("Animation", kAnimationCode, {"init=CONSTRUCTOR"}));
    Start("<html><head><title>Animation page</title></head><body bgcolor=#808080>"
          "<object classid=Animation width=60 height=30 border=0></object></body></html>",
          "var Animation = include('Animation');\n"
          "var w = new GuiWindow(PAGE);\n"
          "w.show();\n");
    Line("painted 5");
    const std::string window = x_.FindWindow("Animation page");
    ASSERT_FALSE(window.empty());
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return ColourBox(image, qRgb(0, 0, 255)).size() == QSize(60, 30);
    });
    for (const QRgb earlier : {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(255, 255, 0), qRgb(0, 255, 255)})
        EXPECT_TRUE(ColourBox(shot, earlier).isEmpty());
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Finish();
}

// A component whose window the user closes from the window manager: it hears
// "eDestroy" once, while show() still waits, and rez ends cleanly.
const char* const kDotCode =
    "var Console = include('Console');\n"
    "var destroys = 0;\n"
    "function init() {\n"
    "  this.listen('ePaint', function(s) { this.toolkit.fill('#00c000'); });\n"
    "  this.listen('eDestroy', function(s) { Console.print('destroy ' + (++destroys) + '\\n'); });\n"
    "}\n";

TEST_F(ComponentWindows, AWindowClosedByTheUserDestroysItsComponentOnceBeforeShowReturns) {
    ASSERT_TRUE(package_.Component("Dot", kDotCode, {"init=CONSTRUCTOR"}));
    Start("<html><head><title>Dot page</title></head><body bgcolor=#ffffff>"
          "<object classid=Dot name=dot width=60 height=40 border=0></object></body></html>",
          "var Dot = include('Dot');\n"
          "var w = new GuiWindow(PAGE);\n"
          "w.show();\n"
          "Console.print('closed\\n');\n");
    const std::string window = x_.FindWindow("Dot page");
    ASSERT_FALSE(window.empty());
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return ColourBox(image, qRgb(0, 0xc0, 0)).size() == QSize(60, 40);
    });
    EXPECT_EQ(ColourBox(shot, qRgb(0, 0xc0, 0)).size(), QSize(60, 40));
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Line("destroy 1");
    Line("closed");
    Finish();
    EXPECT_EQ(rez_->ReadUntil("\n", 1000), "") << "nothing after the script's last line";
}

// A component whose "eDestroy" handler closes its window again and replaces
// the page it is on: it is told once, and the close ends without touching the
// elements the new text replaced.
const char* const kLeavingCode =
    "var Console = include('Console');\n"
    "var destroys = 0;\n"
    "function init() {\n"
    "  this.listen('eDestroy', function(s) {\n"
    "    Console.print('destroy ' + (++destroys) + '\\n');\n"
    "    this.window.close();\n"
    "    this.window.setText('gone');\n"
    "  });\n"
    "}\n";

TEST_F(ComponentWindows, AnEDestroyHandlerThatClosesAndReplacesItsPageIsToldOnce) {
    ASSERT_TRUE(package_.Component("Leaving", kLeavingCode, {"init=CONSTRUCTOR"}));
    Start("<html><head><title>Leaving page</title></head><body bgcolor=#ffffff>"
          "<table><tr><td><object classid=Leaving width=60 height=40></object></td></tr></table>"
          "</body></html>",
          "var Leaving = include('Leaving');\n"
          "var w = new GuiWindow(PAGE);\n"
          "w.show();\n"
          "Console.print('closed ' + w.isOpen() + '\\n');\n");
    const std::string window = x_.FindWindow("Leaving page");
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Line("destroy 1");
    Line("closed false");
    Finish();
    EXPECT_EQ(rez_->ReadUntil("\n", 1000), "") << "nothing after the script's last line";
}

}  // namespace
