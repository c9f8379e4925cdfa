#pragma once
// Whether Qt can start here. Qt ends the process itself when its platform has no
// display, so the GUI thread asks first. Runs on the GUI thread: the first thread
// that touches Qt becomes its main thread.
#include <string>

// True when a platform is named that Qt can open here; otherwise false with the
// reason, as one line without its end.
bool guiDisplay_Available(std::string& reason);
