// The header from C++: it compiles without warnings, and a call works.
#include <vexolan.h>

#include <cstdio>
#include <cstring>
#include <memory>

// Factors one expression through the C interface, with unique_ptr owning the job and the result so
// that each return frees them, the result first. Integer division gives 25/2 = 12, less 3^2 = 9,
// which leaves the single positive part 3.
int main() {
    vexolan_job* job = nullptr;
    if (vexolan_job_create(nullptr, &job) != VEXOLAN_OK) return 1;
    std::unique_ptr<vexolan_job, void (*)(vexolan_job*)> owner(job, vexolan_job_destroy);
    vexolan_result* result = nullptr;
    const vexolan_status status = vexolan_factor(job, "5*(2+3)/2-3^(2!)", VEXOLAN_EXPRESSION, &result);
    std::unique_ptr<vexolan_result, void (*)(vexolan_result*)> answer(result, vexolan_result_free);
    const bool ok = status == VEXOLAN_OK && vexolan_result_count(result) == 1 &&
                    std::strcmp(vexolan_result_part(result, 0)->value, "3") == 0 &&
                    vexolan_result_sign(result) == 1;
    std::printf("cplusplus_test: %d passed, %d failed\n", ok ? 1 : 0, ok ? 0 : 1);
    return ok ? 0 : 1;
}
