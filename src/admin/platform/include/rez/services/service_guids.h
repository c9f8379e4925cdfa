#pragma once
// The fixed GUID texts of the eight host services. Plug-ins keep their own copies;
// these are compared exactly, so the lower-case letters are part of the identifiers.

inline constexpr const char* PLUGIN_MEMORY_GUID = "3CEB6BB2-FECB-43f4-93f4-98F16570B4CD";
inline constexpr const char* PLUGIN_FILEIO_GUID = "75B755D9-209A-4090-8BBF-707A315278E2";
inline constexpr const char* PLUGIN_CONIO_GUID = "09F0C6FE-F0D9-4251-B7F5-052BB31F7C78";
inline constexpr const char* PLUGIN_PROCESS_GUID = "95659838-DF67-408F-94B3-17D223A66912";
inline constexpr const char* PLUGIN_REGISTRY_GUID = "A93CAF41-FB28-4536-AC5A-C93CCFFCFA85";
inline constexpr const char* PLUGIN_LOADFILE_GUID = "FE74031B-EB9E-4F60-9BDE-7CE53078484D";
inline constexpr const char* PLUGIN_FORMPROP_GUID = "8DCD1EE9-5B56-41AE-A9C6-84C0013D4932";
inline constexpr const char* PLUGIN_PLATFORM_GUID = "385251A2-815A-419c-8C94-19CD16E03983";
// Added after the eight: the bridge to the script thread (script_thread_calls.h).
inline constexpr const char* SCRIPT_THREAD_CALLS_GUID = "6F1D3B8E-2C47-4A9B-9E05-71C2D4A8B3F6";
// Added after it: one script function called for each line of a text (script_line_calls.h).
inline constexpr const char* SCRIPT_LINE_CALLS_GUID = "B7C41E29-8D3A-4F15-A6E0-2C9F58D17B43";
// Added after it: a plain script object's numbers read by keys made once (script_plain_reads.h).
inline constexpr const char* SCRIPT_PLAIN_READS_GUID = "F50AF3D3-999F-4854-8DBE-F28B87B3808B";
