// The program built without MPI: --mpi is refused with a word on how to
// get it.
#include <cstdio>

#include "mpi/cluster.h"

namespace cluster {

class Member {};

Membership::Membership() = default;
Membership::~Membership() = default;

std::optional<int> Membership::Join(pipeline::Settings&) {
    std::fputs("vexolan: --mpi: this program was built without MPI "
               "(configure with -DVEXOLAN_MPI=ON; Debian: openmpi-bin libopenmpi-dev)\n",
               stderr);
    return 1;
}

}  // namespace cluster
