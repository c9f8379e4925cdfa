#include "admin/gui/gui_classes.h"

// The bare classes: including one loads the plug-in and starts Qt.
bool guiWindow_onConfigure(ScriptClass* scriptClass) { return scriptClass != nullptr; }
bool guiControl_onConfigure(ScriptClass* scriptClass) { return scriptClass != nullptr; }
bool guiSizePolicy_onConfigure(ScriptClass* scriptClass) { return scriptClass != nullptr; }
bool guiToolkit_onConfigure(ScriptClass* scriptClass) { return scriptClass != nullptr; }
bool guiImage_onConfigure(ScriptClass* scriptClass) { return scriptClass != nullptr; }
