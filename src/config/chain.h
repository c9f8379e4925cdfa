#pragma once
// Walking and editing an open chain from the library's own C++ code.

#include <chrono>
#include <string>
#include <string_view>

#include "config/config_file.h"

namespace config {

// The bytes a line is written back as: its whole bytes while text still shows
// their start, else its text.
std::string_view LineBytes(const ConfigLine &line);

// A new unlinked line holding the bytes; throws std::bad_alloc.
ConfigLine *NewLine(std::string_view bytes);
void FreeLine(ConfigLine *line);

ConfigLine *LastLine(const ConfigFile *file);
ConfigFile *LastFile(ConfigFile *config);

// Unlinks a line of the file, keeping the file's first line right.
void UnlinkLine(ConfigFile *file, ConfigLine *line);
void RemoveLine(ConfigFile *file, ConfigLine *line);  // unlinks and frees
// Links the list in after the line of the file, or at its top when after is null.
void InsertAfter(ConfigFile *file, ConfigLine *after, ConfigLine *list);
// Links the list in right before the line of the file.
void InsertBefore(ConfigFile *file, ConfigLine *before, ConfigLine *list);

// The file content as it is written: every line's bytes in order; a line that
// lacks a line end and is followed by another gets one first.
std::string RenderFile(const ConfigFile &file);

// Frees every file of the chain and releases its lock.
void FreeConfigChain(ConfigFile *config);

// How long HTTPDConfigOpen waits for the lock (30 s unless a test changes it).
void SetLockWait(std::chrono::milliseconds wait);

}  // namespace config
