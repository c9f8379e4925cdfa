#pragma once
// The layout of one log line, as a pure function so that the line can be checked
// without a clock or an output.
#include <ctime>
#include <string>
#include <string_view>

struct LogLineLayout {
    bool show_type_name = false;
    bool show_type_id = false;
    bool show_time = false;
};

// "Name:", " 0000000e:", " MM/DD/YY-hh:mm.ss: " as the layout asks, then the message
// and "\n". The message is copied as it stands: nothing in it is a format directive.
// local_time is only read when the layout shows the time.
std::string FormatLogLine(const LogLineLayout& layout, std::string_view type_name,
                          unsigned long type_id, const std::tm& local_time,
                          std::string_view message);
