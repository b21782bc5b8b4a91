// The processor a benchmark's figures are for, as /proc/cpuinfo names it,
// for the line each benchmark prints above its table.
#pragma once
#include <fstream>
#include <string>

namespace bench {

// The first "model name" in /proc/cpuinfo; `unknown` when there is none.
inline std::string ProcessorName(const char* unknown = "unknown processor") {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return unknown;
}

}  // namespace bench
