// The command line's part in a job of several processes started by mpirun
// (vexolan --mpi): rank 0 is the leader, which runs the pipeline and prints
// what the one-process command line prints; every other rank serves the
// leader's work items (blocks of ECM curves, the sieve's items) on its own
// -j threads until the leader says quit.
//
// The header names no MPI type, so the command line includes it whether or
// not the program was built with MPI; without it, Join says so and fails.
#pragma once
#include <memory>
#include <optional>

#include "factor/pipeline.h"

namespace cluster {

class Member;   // this process's side of the job

class Membership {
public:
    Membership();
    ~Membership();   // the leader tells every rank to quit; MPI is left
    Membership(const Membership&) = delete;
    Membership& operator=(const Membership&) = delete;

    // Joins the job. On the leader: puts the job's curve and sieve runners
    // into settings and returns nothing, and the run goes on. On another rank:
    // serves until told to quit and returns the exit status. Without MPI
    // (or when MPI does not start): a message on standard error and 1.
    std::optional<int> Join(pipeline::Settings& settings);

private:
    std::unique_ptr<Member> member_;
};

}  // namespace cluster
