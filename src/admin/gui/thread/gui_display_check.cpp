/*
 * Tells whether Qt's platform can be opened, before a QApplication exists to fail on it. The
 * platform name from the environment picks the test: none or xcb needs a real connection to the X
 * display, while another name needs only its plugin file on disk. The reason is written only when
 * the answer is false.
 */
#include "admin/gui/thread/gui_display_check.h"

#include <xcb/xcb.h>

#include <QLibraryInfo>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

// The first platform of QT_QPA_PLATFORM ("name:options;fallback"), or empty.
std::string requestedPlatform() {
    const char* value = std::getenv("QT_QPA_PLATFORM");
    if (value == nullptr) return {};
    std::string_view text(value);
    // An absent separator gives npos, and substr then keeps the whole text. "offscreen:a=1;xcb" is
    // cut to "offscreen:a=1", then to "offscreen".
    text = text.substr(0, text.find(';'));
    text = text.substr(0, text.find(':'));
    return std::string(text);
}

bool pluginExists(const std::string& platform) {
    const std::string file = "libq" + platform + ".so";
    if (const char* extra = std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH"); extra != nullptr && *extra != '\0') {
        // With an error_code, a path that cannot be examined counts as not found instead of
        // throwing.
        std::error_code ignored;
        if (std::filesystem::exists(std::filesystem::path(extra) / file, ignored)) return true;
    }
    const std::string plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::path(plugins) / "platforms" / file, ignored);
}

bool displayReachable(std::string& reason) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        reason = "no display: DISPLAY is not set and no QT_QPA_PLATFORM is given";
        return false;
    }
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    // xcb_connect reports failure through the connection's error state, not a null pointer, so
    // even a failed connection is disconnected.
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!reached) reason = std::string("cannot connect to the display \"") + display + "\"";
    return reached;
}

}  // namespace

bool guiDisplay_Available(std::string& reason) {
    const std::string platform = requestedPlatform();
    if (platform.empty() || platform == "xcb") return displayReachable(reason);
    if (pluginExists(platform)) return true;
    reason = "the Qt platform \"" + platform + "\" is not installed";
    return false;
}
