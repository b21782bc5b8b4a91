// gp as an oracle: a script written to a temporary file and fed to gp on its
// standard input, the output read back whole. Tests skip with a message where
// gp is not installed (GpInstalled), so an empty answer here only means gp
// could not be started.
#include "tests/support/gp_curves.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vtest {

bool GpInstalled() { return std::system("command -v gp > /dev/null 2>&1") == 0; }

std::string RunGp(const std::string& script) {
    char name[] = "/tmp/vexolan-gp-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return "";
    close(fd);
    {
        std::ofstream out(name);
        out << script;
    }
    const std::string command =
        std::string("gp -q -f --default parisize=64000000 --default parisizemax=1000000000 < ") + name + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        pclose(pipe);
    }
    std::remove(name);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return output;
}

std::string GpVerdict(const std::string& certificate) {
    return RunGp("c = " + certificate + ";\nprint(primecertisvalid(c));\n");
}

}  // namespace vtest
