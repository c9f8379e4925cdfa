/*
 * Builds a one-line list and drops it again if the bytes cannot be stored.
 */
#include "config/line_list.h"

namespace config {

LineList OneLine(std::string_view bytes) {
    LineList line(LinesNew(1));
    if (line && LineSetBytes(line.get(), bytes.data(), bytes.size()) == 0) line.reset();
    return line;
}

}  // namespace config
