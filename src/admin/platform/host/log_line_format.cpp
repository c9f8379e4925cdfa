/*
 * Builds one log line by appending the requested prefixes in a fixed order: type name, type id,
 * time, then the message.
 */
#include "admin/platform/host/log_line_format.h"

#include <cstdio>

std::string FormatLogLine(const LogLineLayout& layout, std::string_view type_name,
                          unsigned long type_id, const std::tm& local_time,
                          std::string_view message) {
    std::string line;
    line.reserve(type_name.size() + message.size() + 32);
    if (layout.show_type_name) {
        line.append(type_name);
        line += ':';
    }
    if (layout.show_type_id) {
        if (layout.show_type_name) line += ' ';
        // Eight digits are a minimum: a 64-bit id can take sixteen, which still fits with the
        // colon and the terminator.
        char id_text[24];
        std::snprintf(id_text, sizeof id_text, "%08lx:", type_id);
        line += id_text;
    }
    if (layout.show_time) {
        if (layout.show_type_name || layout.show_type_id) line += ' ';
        char time_text[64];
        // tm_mon counts from 0 and tm_year from 1900, so a tm_year of 126 prints as 26.
        std::snprintf(time_text, sizeof time_text, "%02d/%02d/%02d-%02d:%02d.%02d: ",
                      local_time.tm_mon + 1, local_time.tm_mday, local_time.tm_year % 100,
                      local_time.tm_hour, local_time.tm_min, local_time.tm_sec);
        line += time_text;
    }
    line.append(message);
    line += '\n';
    return line;
}
