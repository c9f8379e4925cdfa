#pragma once
// The text rules by which the file loading service names files, as pure functions
// over 8-bit path text: separators, environment references and the URL-like forms.
#include <functional>
#include <optional>
#include <string>

// The value of an environment variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Backslashes become slashes and "|" (the old drive-letter form) becomes ":".
void LoadFilePath_NormalizeSeparators(std::string& path);

// Expands "$(NAME)" references, then "%NAME%" references ("%%" is one "%"), each
// searched again from the start after every replacement; an unset variable expands
// to nothing, an unclosed reference stays as it is. The number of replacements is
// bounded, so a variable that refers to itself cannot expand without end.
void LoadFilePath_ExpandEnvironment(std::string& path, const EnvironmentLookup& lookup);

enum class PathForm {
    Absolute,  // final: a local path from the root, with a drive letter, or from "file://"
    Virtual,   // "vfs://..." (kept as it is)
    Relative,  // to be put under a current directory
    Unknown,   // some other "scheme://"
};

// Classifies the path and takes a "file://" or "file:///" prefix off it (the path is
// then final, Absolute): "file:///C:/x" gives "C:/x", "file:///etc/x" keeps its root as
// "/etc/x", "file://host/x" gives "host/x".
PathForm LoadFilePath_Classify(std::string& path);

// True when the text starts with prefix, letters compared without regard to case.
bool LoadFilePath_StartsWithNoCase(const std::string& text, const char* prefix);

// The default environment: getenv.
std::optional<std::string> LoadFilePath_GetEnv(const std::string& name);
