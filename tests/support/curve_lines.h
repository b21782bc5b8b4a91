// The per-curve lines of -v ("vexolan: ECM curve 3 (sigma ...): B1=... B2=...,
// stage 1 0.112 s, stage 2 0.098 s[, found in stage 2]") in a run's standard
// error, with their times masked and in the order of their curve numbers, so
// that two runs that ran the same curves (on other threads, processes, in
// another order) give the same list.
#pragma once
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> CurveLines(const std::string& err) {
    std::vector<std::pair<long, std::string>> numbered;
    std::istringstream in(err);
    std::string line;
    const std::string mark = "ECM curve ";
    while (std::getline(in, line)) {
        const std::size_t at = line.find(mark);
        if (at == std::string::npos) continue;
        std::string masked = line.substr(at);
        // ", stage 1 X s, stage 2 Y s" -> ", stage 1 # s, stage 2 # s"
        for (const char* stage : {"stage 1 ", "stage 2 "}) {
            const std::size_t from = masked.find(stage);
            if (from == std::string::npos) continue;
            const std::size_t figures = from + 8;
            const std::size_t end = masked.find(' ', figures);
            masked.replace(figures, end == std::string::npos ? std::string::npos : end - figures, "#");
        }
        numbered.emplace_back(std::stol(masked.substr(mark.size())), masked);
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> lines;
    for (auto& n : numbered) lines.push_back(std::move(n.second));
    return lines;
}

}  // namespace testsupport
