#pragma once
// The configure functions of the five script classes. Each registers its class
// with the host; the methods of each class join it with the class's own work.
class ScriptClass;

bool guiWindow_onConfigure(ScriptClass* scriptClass);
bool guiControl_onConfigure(ScriptClass* scriptClass);
bool guiSizePolicy_onConfigure(ScriptClass* scriptClass);
bool guiToolkit_onConfigure(ScriptClass* scriptClass);
bool guiImage_onConfigure(ScriptClass* scriptClass);
