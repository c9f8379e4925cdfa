/*
 * Drives an X display from outside the tested program, by running command-line tools against it,
 * and finds coloured areas in the screenshots it takes. FindWindow gives a window id as text,
 * which the other methods take to look at the window or send it input. The tools go through Run,
 * which points them at the display; Close instead talks to the server over xcb. Input calls return
 * without waiting for the program to react, so a caller follows them with one of the polling
 * waits. Screenshot pixels are window coordinates, so a rectangle from ColourBands can be handed
 * straight to Click.
 */
#include "gui_x_support.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "process/temp_dir.h"

namespace gui_test {

// The waiting loops add 200 for each call, so their step must change together with this one. They
// do not count the time the tools take, so a real wait lasts longer than its timeout.
void SleepBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

void KeepScreenshot(const QImage& image, const std::string& name) {
    // Without the variable, or with an empty one, nothing is written. A failed save is ignored, as
    // pictures are an aid and not part of a test's result.
    if (const char* folder = std::getenv("GUI_TEST_SCREENSHOTS"); folder != nullptr && *folder != '\0')
        (void)image.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

rez_test::ChildResult XDisplay::Run(const std::vector<std::string>& argv) const {
    rez_test::ChildOptions options;
    options.extra_environment = {"DISPLAY=" + display_};
    // Limits a single tool run, apart from the timeouts of the waiting loops.
    options.timeout_ms = 60000;
    return rez_test::RunChild(argv, options);
}

std::string XDisplay::FindWindow(const std::string& title, int timeout_ms, const std::string& except) const {
    for (int waited = 0; waited <= timeout_ms; waited += 200) {
        // xdotool takes the name as a regular expression. The anchors keep a title from matching a
        // longer one that contains it, and special characters in a title would act as a pattern.
        const auto found = Run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        std::istringstream lines(found.out);
        for (std::string id; std::getline(lines, id);)
            if (!id.empty() && id != except) return id;
        SleepBriefly();
    }
    // An empty id means that the time ran out, so callers check for it before using the id.
    return {};
}

bool XDisplay::WaitGone(const std::string& title, int timeout_ms) const {
    for (int waited = 0; waited <= timeout_ms; waited += 200) {
        const auto found = Run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        if (found.out.empty()) return true;
        SleepBriefly();
    }
    return false;
}

QRect XDisplay::Geometry(const std::string& window) const {
    const auto info = Run({"xwininfo", "-id", window});
    auto field = [&](const char* label) {
        const auto at = info.out.find(label);
        // A label that is missing, as when the window is gone, gives -1, which Screenshot takes as
        // no window.
        return at == std::string::npos ? -1 : std::atoi(info.out.c_str() + at + std::strlen(label));
    };
    return QRect(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:"));
}

QRect XDisplay::WaitSize(const std::string& window, int width, int height, int timeout_ms) const {
    QRect geometry;
    for (int waited = 0; waited <= timeout_ms; waited += 200) {
        geometry = Geometry(window);
        if (geometry.width() == width && geometry.height() == height) return geometry;
        SleepBriefly();
    }
    // Returns the last geometry seen, so a failed comparison in the test shows the actual size.
    return geometry;
}

QImage XDisplay::Screenshot(const std::string& window) const {
    // The picture is cut out of the root window at the window's place, so it shows what is on the
    // screen there. A window of 480 by 240 at (10, 20) gives the crop 480x240+10+20, and +repage
    // then drops that offset.
    const QRect at = Geometry(window);
    if (at.width() <= 0 || at.height() <= 0) return {};
    rez_test::TempDir directory;
    const std::string file = directory.File("shot.png");
    std::ostringstream crop;
    crop << at.width() << "x" << at.height() << "+" << at.x() << "+" << at.y();
    const auto taken = Run({"import", "-window", "root", "-crop", crop.str(), "+repage", file});
    if (taken.exit_status != 0) return {};
    QImage image(QString::fromStdString(file));
    // RGB32 gives the pixel tests one known format. If the file could not be read, the image is
    // null.
    return image.convertToFormat(QImage::Format_RGB32);
}

// The position is relative to the window, but the button press goes to whatever lies under the
// pointer, so the window must not be covered there.
void XDisplay::Click(const std::string& window, int x, int y) const {
    // Two moves: the pointer may rest at the spot already (moves made while a
    // handler ran were dropped), and the page learns the link under it from a move.
    (void)Run({"xdotool", "mousemove", "--window", window, std::to_string(x + 1), std::to_string(y)});
    (void)Run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    (void)Run({"xdotool", "click", "1"});
}

// The stop halfway gives the program a movement with the button held before the final one. The end
// point may lie outside the window.
void XDisplay::Drag(const std::string& window, const QPoint& from, const QPoint& to) const {
    (void)Run({"xdotool", "mousemove", "--window", window, std::to_string(from.x()), std::to_string(from.y())});
    (void)Run({"xdotool", "mousedown", "1"});
    (void)Run({"xdotool", "mousemove", "--window", window, std::to_string((from.x() + to.x()) / 2),
               std::to_string((from.y() + to.y()) / 2)});
    (void)Run({"xdotool", "mousemove", "--window", window, std::to_string(to.x()), std::to_string(to.y())});
    (void)Run({"xdotool", "mouseup", "1"});
}

// The key goes to the window that has the focus, so the focus must be set first.
void XDisplay::Key(const std::string& window, const std::string& key) const {
    (void)Run({"xdotool", "windowfocus", window});
    (void)Run({"xdotool", "key", key});
}

void XDisplay::Type(const std::string& window, const std::string& text, int delay_ms) const {
    (void)Run({"xdotool", "windowfocus", window});
    (void)Run({"xdotool", "type", "--delay", std::to_string(delay_ms), text});
}

void XDisplay::MoveTo(const std::string& window, int x, int y) const {
    (void)Run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)});
}

void XDisplay::Wheel(const std::string& window, int x, int y, int button, Shift shift) const {
    (void)Run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    // Press, click and release run in one xdotool call, so the shift key is up again before the
    // next input.
    if (shift == Shift::Held)
        (void)Run({"xdotool", "keydown", "shift", "click", std::to_string(button), "keyup", "shift"});
    else
        (void)Run({"xdotool", "click", std::to_string(button)});
}

// Returns before the window has its new size; follow it with WaitSize.
void XDisplay::Resize(const std::string& window, int width, int height) const {
    (void)Run({"xdotool", "windowsize", window, std::to_string(width), std::to_string(height)});
}

std::string XDisplay::Property(const std::string& window, const std::string& name) const {
    return Run({"xprop", "-id", window, name}).out;
}

// Asks the window to close with the message a window manager sends for its close button. True
// means that the message went out, not that the window has closed.
bool XDisplay::Close(const std::string& window) const {
    xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
    // xcb_connect reports a failure through the error state of a connection object, which still
    // has to be released.
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
        if (connection != nullptr) xcb_disconnect(connection);
        return false;
    }
    auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return value;
    };
    // The ids from xdotool are decimal, hence base 10.
    const auto target = static_cast<xcb_window_t>(std::strtoul(window.c_str(), nullptr, 10));
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = target;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    const xcb_void_cookie_t cookie =
        xcb_send_event_checked(connection, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    // A busy server can find the connection closed before it has read the
    // request, and drop the request with it: wait until the server has taken
    // it. An error (the window is already gone) is the caller's to see.
    std::free(xcb_request_check(connection, cookie));
    const bool sent = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return sent;
}

// Repeats the request about every three seconds and looks for the window in between, so a request
// that had no effect is followed by another. The timeout is tested between requests: 5000 leads to
// two of them and up to 6000 of waiting. A window that is hidden or destroyed counts as gone.
bool XDisplay::CloseUntilGone(const std::string& window, int timeout_ms) const {
    constexpr int kRetryMs = 3000;
    for (int waited = 0; waited <= timeout_ms;) {
        if (!Close(window)) return false;
        for (int round = 0; round < kRetryMs; round += 200, waited += 200) {
            if (Run({"xwininfo", "-id", window}).out.find("IsViewable") == std::string::npos) return true;
            SleepBriefly();
        }
    }
    return false;
}

// ---- pixels ----

bool IsLinkBlue(QRgb pixel) { return qBlue(pixel) > 150 && qRed(pixel) < 110 && qGreen(pixel) < 110; }

// Groups the matching rows into bands, from top to bottom, and gives the box around each. Two
// things side by side share rows and so form one band. Matching rows 10 to 20 and 22 make one
// band, while 10 to 20 and 23 make two, because two empty rows lie between them.
std::vector<QRect> ColourBands(const QImage& image, bool (*is)(QRgb)) {
    std::vector<QRect> bands;
    QRect current;
    int emptyRows = 0;
    for (int y = 0; y < image.height(); ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < image.width(); ++x)
            if (is(image.pixel(x, y))) {
                if (left < 0) left = x;
                right = x;
            }
        if (left < 0) {
            // One empty row lies between a link's letters and its underline.
            if (++emptyRows > 1 && !current.isNull()) {
                bands.push_back(current);
                current = QRect();
            }
            continue;
        }
        emptyRows = 0;
        const QRect row(left, y, right - left + 1, 1);
        current = current.isNull() ? row : current.united(row);
    }
    // A band that reaches the last rows has no two empty rows after it to end it.
    if (!current.isNull()) bands.push_back(current);
    return bands;
}

// Counts pixels of the colour to the right from (x, y), including the first. Alpha is masked on
// both sides, so callers can write plain 0x0000FF. The row must lie within the image.
int RunLength(const QImage& image, int x, int y, QRgb colour) {
    int length = 0;
    while (x + length < image.width() && (image.pixel(x + length, y) & 0xFFFFFFu) == (colour & 0xFFFFFFu)) ++length;
    return length;
}

// One box around all pixels of the colour, however far apart; it stays null if there are none.
QRect ColourBox(const QImage& image, QRgb colour) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFFu) == (colour & 0xFFFFFFu)) box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace gui_test
