// A test that runs several paths of a kernel and leaves out one the processor
// cannot run says so in its output, once per test and path, so that a pass on
// such a machine is never read as a pass of that path.
#pragma once
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

inline void NotePathNotRun(const std::string& path, const std::string& why) {
    static std::set<std::string> said;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string where = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "";
    if (!said.insert(where + "/" + path).second) return;
    std::printf("[  SKIPPED ] %s: the %s path is not run: %s\n", where.c_str(), path.c_str(), why.c_str());
    std::fflush(stdout);
}

}  // namespace testsupport
