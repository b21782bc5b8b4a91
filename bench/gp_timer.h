// A GP script run by gp, for the benchmarks that put a figure of gp's
// beside their own: the script is written to a file, gp runs it quietly,
// and the script's one printed line "<milliseconds> <flag>" is read back.
#pragma once
#include <cstdio>
#include <fstream>
#include <string>

namespace bench {

// Runs `script` (which prints "<milliseconds> <flag>" on one line) through
// gp from the file at `path`, removed afterwards; the seconds when the
// line was read and the flag is 1, -1 when gp is missing, failed or the
// flag is anything else.
inline double GpTimedSeconds(const std::string& path, const std::string& script) {
    {
        std::ofstream out(path);
        out << script;
    }
    FILE* pipe = popen(("gp -q -f " + path + " </dev/null 2>/dev/null").c_str(), "r");
    if (!pipe) return -1;
    char buffer[256] = {0};
    const bool got = fgets(buffer, sizeof buffer, pipe) != nullptr;
    pclose(pipe);
    std::remove(path.c_str());
    long ms = 0;
    int ok = 0;
    if (!got || std::sscanf(buffer, "%ld %d", &ms, &ok) != 2 || ok != 1) return -1;
    return static_cast<double>(ms) / 1000.0;
}

}  // namespace bench
