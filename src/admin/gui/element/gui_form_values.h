#pragma once
// Form values as plain pairs: what the controls of a page hand over on the GUI
// thread, written into the page's form object on the script thread.
#include <optional>
#include <utility>
#include <vector>

#include "runtime/text/sstring.h"

// A name with its text, or with no value (the property is set to null).
using guiFormValues = std::vector<std::pair<sstring, std::optional<sstring>>>;
