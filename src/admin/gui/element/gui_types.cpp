/*
 * Defines the named colours as red, green and blue from 0 to 255, set before any dynamic
 * initialiser runs.
 */
#include "admin/gui/element/gui_types.h"

const guiColor guiColor::White{255, 255, 255};
const guiColor guiColor::LightGray{192, 192, 192};
const guiColor guiColor::DarkGray{128, 128, 128};
const guiColor guiColor::Black{0, 0, 0};
const guiColor guiColor::BrightRed{255, 0, 0};
const guiColor guiColor::BrightGreen{0, 255, 0};
const guiColor guiColor::BrightBlue{0, 0, 255};
