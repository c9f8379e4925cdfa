#pragma once
// Bounded line reading for the interactive shell: a pure function over a
// character source, so that the limits hold whatever arrives on standard input.
#include <functional>
#include <string>

enum class ShellRead {
    Line,     // a line (its line end removed), also the last one without a line end
    TooLong,  // the line held more than the limit: it was read to its end and dropped
    End,      // nothing more to read
};

// next() gives the next byte, or a negative value at the end of input. At most
// limit bytes are kept; a longer line is consumed up to and including its line
// end, so that its rest never reads as another line.
ShellRead ShellInput_ReadLine(const std::function<int()>& next, std::size_t limit, std::string& line);
