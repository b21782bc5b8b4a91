// The relations of the quadratic sieve, the graph of their large primes, and
// their text form for long runs.
//
// A relation says y^2 = (-1)^e * p_1 * ... * p_r * L (mod N): the p_i are
// factor-base primes (held as base indices, with multiplicity, index 0 standing
// for the sign), L is the part of the value the factor base did not take. A
// full relation has L = 1, or L = l^2 for a large prime l that occurred twice;
// a partial one has one or two large primes below the large-prime bound, each
// once.
//
// Partials become full relations by cycles. Think of every large prime as a
// vertex, with one more vertex "1"; a partial with large primes u and v is an
// edge u-v, one with the single large prime u is the edge 1-u. A set of edges
// in which every vertex has even degree (a cycle, or a union of them) is a set
// of partials whose product has every large prime to an even power: the
// product of their y's, squared, is a full relation times (the product of the
// large primes to half their powers)^2. The cycles that can be built are
// counted as edges are added: a union-find over the vertices says whether the
// new edge joins two vertices already connected, and then it closes exactly
// one new independent cycle (the cycle space of a graph has dimension
// edges - vertices + components). To build them, the edges that did not close
// a cycle form a spanning forest; each of the others, with the forest's path
// between its two ends, is one cycle, and these cycles are independent.
//
// The text form, for relations that must outlive the process (one line each,
// checkable with N alone):
//     vexolan siqs relations 1
//     n <N> k <multiplier> seed <seed> base <factor-base size>
//     A <item> <A>                     the relations of work item <item> follow
//     F <y> <p> <p> ... [L <l> ...]    y^2 = product of the p's * (product of the l's)^2
//     P <y> <p> <p> ... L <l> [<l>]    y^2 = product of the p's * product of the l's
//     E <item>                         item <item> is complete
// all in decimal, p = -1 for the sign. A reader takes the items that are
// complete and consecutive from 0; a relation line whose congruence fails
// mod N is dropped on its own.
#pragma once
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "factor/modern/limbs.h"

namespace modern::siqs {

struct Relation {
    Nat y;
    std::vector<std::uint32_t> factors;  // base indices with multiplicity, 0 = the sign
    std::vector<std::uint32_t> large;    // large primes (each once, or each squared when !partial)
    bool partial = false;
};

// y^2 = the relation's product (mod n), with prime[i] the base prime of index
// i (prime[0] unused: the sign).
bool Holds(const Relation& r, const Nat& n, const std::vector<std::uint32_t>& prime);

// The product of the partial relations `members` (each large prime occurring
// an even number of times among them) as one full relation, y reduced mod n.
// Nothing when some large prime occurs an odd number of times.
std::optional<Relation> Combine(const std::vector<const Relation*>& members, const Nat& n);

// The graph of large primes, grown one partial relation at a time.
class CycleFinder {
public:
    // The partial `id` with large primes u and v (v = 1 for a single one).
    // True when it closes a new cycle.
    bool Add(std::uint32_t u, std::uint32_t v, std::uint32_t id);
    std::uint64_t Cycles() const { return cycles_; }
    std::size_t Edges() const { return edges_.size(); }
    // The independent cycles, each as the ids of its partials.
    std::vector<std::vector<std::uint32_t>> Build() const;

private:
    std::uint32_t Vertex(std::uint32_t prime);
    std::uint32_t Find(std::uint32_t v);

    struct Edge {
        std::uint32_t a, b, id;
        bool closes;
    };
    std::unordered_map<std::uint32_t, std::uint32_t> vertex_;  // prime -> vertex
    std::vector<std::uint32_t> prime_of_;                     // vertex -> prime
    std::vector<std::uint32_t> parent_;                       // union-find
    std::vector<Edge> edges_;
    std::uint64_t cycles_ = 0;
};

// ---------------------------------------------------------------------------
// Text form.
// ---------------------------------------------------------------------------

struct FileHeader {
    Nat n;
    std::uint32_t k = 1;
    std::uint64_t seed = 1;
    std::uint32_t base = 0;
};

void WriteHeader(std::ostream& out, const FileHeader& h);
void WriteItemStart(std::ostream& out, std::uint64_t item, const Nat& a);
void WriteRelation(std::ostream& out, const Relation& r, const std::vector<std::uint32_t>& prime);
void WriteItemEnd(std::ostream& out, std::uint64_t item);

struct SavedItem {
    Nat a;
    std::vector<Relation> full, partial;
};

struct ReadResult {
    bool header_matches = false;
    std::vector<SavedItem> items;     // items 0, 1, ... complete in the text
    std::uint64_t rejected = 0;       // relation lines that did not parse or hold
};

// Reads text written by the functions above for the same header; lines are
// read in bounded memory (a longer line is rejected). prime is the factor
// base (sorted after index 0, as built).
ReadResult ReadRelations(std::istream& in, const FileHeader& expected,
                         const std::vector<std::uint32_t>& prime);

// Relation lines read against one factor base, its index built once.
class RelationParser {
public:
    explicit RelationParser(const std::vector<std::uint32_t>& prime);
    std::optional<Relation> Parse(std::string_view line) const;

private:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> index_;
};

// One relation line's fields, for the reader and for tests.
std::optional<Relation> ParseRelation(std::string_view line, const std::vector<std::uint32_t>& prime);

}  // namespace modern::siqs
