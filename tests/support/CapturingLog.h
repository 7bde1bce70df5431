#pragma once

// A log that keeps the lines it is given, formatted as the log would write them, so that a test
// can check which lines a run wrote and in what order.

#include "core/CommonLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace Testing {

class CapturingLog : public CommonLog
{
public:
    void PrintLine(const char* format, ...) override
    {
        char line[kLineSize];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(line, sizeof line, format, arguments);
        va_end(arguments);
        lines.emplace_back(line);
    }
    std::vector<std::string> lines;
};

} // namespace Testing
