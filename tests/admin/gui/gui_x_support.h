#pragma once
// Looking at and driving the windows on the test's X server as a user would:
// xdotool finds, clicks, types and resizes; xwininfo and xprop read geometry and
// hints; ImageMagick's import takes the pixels; a close is the window manager's
// WM_DELETE_WINDOW message, sent here since no window manager runs.
#include <QImage>
#include <QPoint>
#include <QRect>

#include <string>
#include <vector>

#include "process/child_run.h"

namespace gui_test {

class XDisplay {
public:
    explicit XDisplay(std::string display) : display_(std::move(display)) {}

    rez_test::ChildResult Run(const std::vector<std::string>& argv) const;
    // The visible window of that exact title (other than except); "" when none
    // appears in time.
    std::string FindWindow(const std::string& title, int timeout_ms = 60000, const std::string& except = "") const;
    // True once no visible window has that title.
    bool WaitGone(const std::string& title, int timeout_ms = 60000) const;
    // The window's place on the screen and its size.
    QRect Geometry(const std::string& window) const;
    // Polls until the window has that size; its last geometry.
    QRect WaitSize(const std::string& window, int width, int height, int timeout_ms = 60000) const;
    // The window's pixels as on the screen.
    QImage Screenshot(const std::string& window) const;
    // Polls screenshots until the check holds; the last one.
    template <typename Check>
    QImage WaitPixels(const std::string& window, Check&& check, int timeout_ms = 60000) const;
    void Click(const std::string& window, int x, int y) const;
    // Presses the first button at one place of the window and lets go at another.
    void Drag(const std::string& window, const QPoint& from, const QPoint& to) const;
    void Key(const std::string& window, const std::string& key) const;
    // Types the text into the focused widget of the window, key by key, that
    // many milliseconds apart.
    void Type(const std::string& window, const std::string& text, int delay_ms = 120) const;
    void MoveTo(const std::string& window, int x, int y) const;
    // One notch of the wheel at the spot: button 4 up, 5 down, 6 left, 7 right;
    // with Shift held when asked.
    enum class Shift { Off, Held };
    void Wheel(const std::string& window, int x, int y, int button, Shift shift = Shift::Off) const;
    void Resize(const std::string& window, int width, int height) const;
    std::string Property(const std::string& window, const std::string& name) const;
    // The WM_DELETE_WINDOW message a window manager sends for a user's close.
    bool Close(const std::string& window) const;
    // Closes as a user does who clicks again when the first close is not taken
    // (the toolkit now and then drops one sent just after the window appeared):
    // true once the window is no longer viewable.
    bool CloseUntilGone(const std::string& window, int timeout_ms = 60000) const;
    const std::string& name() const { return display_; }

private:
    std::string display_;
};

// The rectangles of the lines that hold pixels of the colour, top to bottom;
// rows one empty row apart belong together (a line of links with its underline
// gives one rectangle).
std::vector<QRect> ColourBands(const QImage& image, bool (*is)(QRgb));
bool IsLinkBlue(QRgb pixel);
// The length of the run of that exact colour on the row, from x onward.
int RunLength(const QImage& image, int x, int y, QRgb colour);
// The smallest rectangle holding every pixel of that exact colour (empty when none).
QRect ColourBox(const QImage& image, QRgb colour);

void SleepBriefly();
// Saves the picture as NAME.png in the folder GUI_TEST_SCREENSHOTS names, when set.
void KeepScreenshot(const QImage& image, const std::string& name);

template <typename Check>
QImage XDisplay::WaitPixels(const std::string& window, Check&& check, int timeout_ms) const {
    QImage shot;
    for (int waited = 0; waited <= timeout_ms; waited += 200) {
        shot = Screenshot(window);
        if (!shot.isNull() && check(shot)) return shot;
        SleepBriefly();
    }
    return shot;
}

}  // namespace gui_test
