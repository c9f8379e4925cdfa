#pragma once
// The one owner of a free-standing line list: what the HTTPDGet* queries
// return, and what a handler builds before an edit consumes it (release()
// hands it over).

#include <memory>
#include <string_view>

#include "config/config_file.h"

namespace config {

struct FreeLines {
    void operator()(ConfigLine *list) const noexcept { LinesFree(list); }
};
using LineList = std::unique_ptr<ConfigLine, FreeLines>;

// A list of one line holding the bytes; empty when memory runs out.
LineList OneLine(std::string_view bytes);

}  // namespace config
