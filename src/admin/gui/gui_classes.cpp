#include "admin/gui/gui_classes.h"

// The classes without methods yet: including one loads the plug-in and starts Qt.
// GuiWindow and GuiControl live in script/.
bool guiSizePolicy_onConfigure(ScriptClass* scriptClass) { return scriptClass != nullptr; }
bool guiToolkit_onConfigure(ScriptClass* scriptClass) { return scriptClass != nullptr; }
bool guiImage_onConfigure(ScriptClass* scriptClass) { return scriptClass != nullptr; }
