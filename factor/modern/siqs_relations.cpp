// Relations, the large-prime graph and the text form; the account is in
// siqs_relations.h.
#include "factor/modern/siqs_relations.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace modern::siqs {

// The product is reduced after each multiplication, so it stays a residue below n. Index 0 only
// toggles the sign, so two sign entries cancel.
bool Holds(const Relation& r, const Nat& n, const std::vector<std::uint32_t>& prime) {
    Nat product(1);
    bool negative = false;
    for (std::uint32_t i : r.factors) {
        if (i == 0) {
            negative = !negative;
        } else {
            // An index outside the base fails the relation instead of reading past the table.
            if (i >= prime.size()) return false;
            product = (product * Nat(prime[i])) % n;
        }
    }
    for (std::uint32_t l : r.large) {
        product = (product * Nat(l)) % n;
        // With large = {l}, a partial contributes l and a full relation l * l.
        if (!r.partial) product = (product * Nat(l)) % n;
    }
    // A zero product is left alone: n - 0 would be n, which no residue on the left side could
    // equal.
    if (negative && !product.IsZero()) product = n - product;
    return (r.y * r.y) % n == product;
}

// Factors are concatenated and the y's multiplied, while the large primes are collected with their
// true multiplicity, a full member's twice. Partials with large primes {u, v}, {v} and {u} collect
// u, u, v, v once sorted, which gives large = {u, v}. The result keeps partial = false, so Holds
// squares each of them again.
std::optional<Relation> Combine(const std::vector<const Relation*>& members, const Nat& n) {
    Relation out;
    out.y = Nat(1);
    std::vector<std::uint32_t> larges;
    for (const Relation* r : members) {
        out.y = (out.y * r->y) % n;
        out.factors.insert(out.factors.end(), r->factors.begin(), r->factors.end());
        for (std::uint32_t l : r->large) {
            larges.push_back(l);
            if (!r->partial) larges.push_back(l);
        }
    }
    std::sort(larges.begin(), larges.end());
    // Sorting puts equal primes side by side, so stepping by two checks parity: u, u, u, v fails
    // at the pair (u, v), and a lone last entry fails on the size test. A prime that occurs four
    // times is listed twice.
    for (std::size_t i = 0; i < larges.size(); i += 2) {
        if (i + 1 >= larges.size() || larges[i] != larges[i + 1]) return std::nullopt;
        out.large.push_back(larges[i]);
    }
    std::sort(out.factors.begin(), out.factors.end());
    return out;
}

// ---------------------------------------------------------------------------
// The large-prime graph.
// ---------------------------------------------------------------------------

std::uint32_t CycleFinder::Vertex(std::uint32_t prime) {
    // The candidate number is the current size of parent_, so vertices are numbered densely in
    // order of first appearance; a known prime keeps its old number.
    auto [it, fresh] = vertex_.try_emplace(prime, static_cast<std::uint32_t>(parent_.size()));
    if (fresh) {
        // A new vertex is its own root. Both vectors grow together, so one vertex number indexes
        // either.
        parent_.push_back(it->second);
        prime_of_.push_back(prime);
    }
    return it->second;
}

std::uint32_t CycleFinder::Find(std::uint32_t v) {
    while (parent_[v] != v) {
        // Each visited vertex is hung on its grandparent, which shortens later searches: in the
        // chain 3-2-1-0, Find(3) links 3 to 1 and leaves the root 0 unchanged.
        parent_[v] = parent_[parent_[v]];  // path halving
        v = parent_[v];
    }
    return v;
}

// Edges 1-5 and 5-7 join components and return false; 1-7 then finds both ends under one root and
// returns true. A repeated edge closes a cycle too, as does one with u equal to v.
bool CycleFinder::Add(std::uint32_t u, std::uint32_t v, std::uint32_t id) {
    const std::uint32_t a = Vertex(u), b = Vertex(v);
    const std::uint32_t ra = Find(a), rb = Find(b);
    const bool closes = ra == rb;
    if (closes) ++cycles_;
    else parent_[ra] = rb;
    // The verdict is stored with the edge because Build relies on it to separate forest edges from
    // closing ones.
    edges_.push_back({a, b, id, closes});
    return closes;
}

// Works in three passes: adjacency lists of the forest, a breadth-first walk giving each vertex a
// parent edge and a depth, then one cycle for each closing edge. The union-find links can't serve
// here, since they don't follow real edges.
std::vector<std::vector<std::uint32_t>> CycleFinder::Build() const {
    const std::size_t vertices = parent_.size();
    // The spanning forest as adjacency lists of the edges that closed nothing.
    std::vector<std::uint32_t> start(vertices + 1, 0);
    // Degrees are counted one slot to the right so that the running sum turns them into range
    // starts. For edges 0-1 and 1-2 the counts 0, 1, 2, 1 become 0, 1, 3, 4, and vertex 1 owns
    // slots 1 and 2.
    for (const Edge& e : edges_)
        if (!e.closes) ++start[e.a + 1], ++start[e.b + 1];
    for (std::size_t v = 0; v < vertices; ++v) start[v + 1] += start[v];
    // A separate write cursor per vertex, because start must keep the range bounds for the walk
    // below.
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    std::vector<std::uint32_t> adjacent(start[vertices]);  // edge numbers
    for (std::uint32_t k = 0; k < edges_.size(); ++k) {
        const Edge& e = edges_[k];
        if (e.closes) continue;
        adjacent[fill[e.a]++] = k;
        adjacent[fill[e.b]++] = k;
    }
    // Each tree rooted where it is first met: parent edge and depth.
    constexpr std::uint32_t kNone = ~std::uint32_t{0};
    // A depth of kNone also marks a vertex as not yet reached.
    std::vector<std::uint32_t> up_edge(vertices, kNone), depth(vertices, kNone);
    std::vector<std::uint32_t> queue;
    for (std::uint32_t root = 0; root < vertices; ++root) {
        if (depth[root] != kNone) continue;
        depth[root] = 0;
        queue.assign(1, root);
        // Indexed rather than iterated, since push_back inside the loop may reallocate the queue.
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const std::uint32_t v = queue[q];
            for (std::uint32_t j = start[v]; j < start[v + 1]; ++j) {
                const Edge& e = edges_[adjacent[j]];
                const std::uint32_t w = e.a == v ? e.b : e.a;
                if (depth[w] != kNone) continue;
                depth[w] = depth[v] + 1;
                up_edge[w] = adjacent[j];
                queue.push_back(w);
            }
        }
    }
    // Must not be called on a root, whose up_edge is kNone.
    auto step_up = [&](std::uint32_t v) {
        const Edge& e = edges_[up_edge[v]];
        return e.a == v ? e.b : e.a;
    };
    std::vector<std::vector<std::uint32_t>> cycles;
    for (const Edge& e : edges_) {
        if (!e.closes) continue;
        std::vector<std::uint32_t> cycle{e.id};
        std::uint32_t x = e.a, y = e.b;
        // The deeper end climbs until both meet at their lowest common ancestor. Both ends lie in
        // one tree, so x is never a root while they differ. The ids from the two sides may
        // interleave, so they form a set, not a walk. An edge with equal ends yields just its own
        // id.
        while (x != y) {
            if (depth[x] < depth[y]) std::swap(x, y);
            cycle.push_back(edges_[up_edge[x]].id);
            x = step_up(x);
        }
        cycles.push_back(std::move(cycle));
    }
    return cycles;
}

// ---------------------------------------------------------------------------
// Text form.
// ---------------------------------------------------------------------------

namespace {

constexpr std::string_view kMagic = "vexolan siqs relations 1";
constexpr std::size_t kLongestLine = 1 << 16;

// The returned views point into the caller's line and die when it changes. Runs of spaces count as
// one separator; a tab or carriage return stays inside its field.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) fields.push_back(line.substr(i, j - i));
        i = j;
    }
    return fields;
}

// The whole field must be consumed, so an empty field, "12x", "+5" or a value too large for T
// gives nothing.
template <class T>
std::optional<T> Number(std::string_view s) {
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A line of at most kLongestLine characters; a longer one is consumed and
// reported as too long.
bool ReadLine(std::istream& in, std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    char c;
    bool any = false;
    while (in.get(c)) {
        any = true;
        if (c == '\n') return true;
        // Excess characters are dropped but reading goes on to the newline, so the next call
        // starts on a fresh line.
        if (line.size() < kLongestLine) line.push_back(c);
        else too_long = true;
    }
    // True for a last line without a newline, false only when nothing was left to read.
    return any;
}

}  // namespace

void WriteHeader(std::ostream& out, const FileHeader& h) {
    out << kMagic << '\n'
        << "n " << h.n.ToDecimal() << " k " << h.k << " seed " << h.seed << " base " << h.base << '\n';
}

void WriteItemStart(std::ostream& out, std::uint64_t item, const Nat& a) {
    out << "A " << item << ' ' << a.ToDecimal() << '\n';
}

// A sorted copy puts the sign first and leaves the caller's relation untouched. Each large prime
// is written once; the leading P or F tells whether it counts once or squared.
void WriteRelation(std::ostream& out, const Relation& r, const std::vector<std::uint32_t>& prime) {
    out << (r.partial ? 'P' : 'F') << ' ' << r.y.ToDecimal();
    std::vector<std::uint32_t> sorted = r.factors;
    std::sort(sorted.begin(), sorted.end());
    for (std::uint32_t i : sorted) {
        if (i == 0) out << " -1";
        else out << ' ' << prime[i];
    }
    if (!r.large.empty()) {
        out << " L";
        for (std::uint32_t l : r.large) out << ' ' << l;
    }
    out << '\n';
}

// ReadRelations keeps an item only on meeting this line, so it must follow all of the item's
// relations.
void WriteItemEnd(std::ostream& out, std::uint64_t item) { out << "E " << item << '\n'; }

namespace {

// The base's primes sorted with their indices (the primes of the multiplier
// sit out of order after 2).
using PrimeIndex = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Starts at 1 because slot 0 stands for the sign and holds no prime.
PrimeIndex IndexPrimes(const std::vector<std::uint32_t>& prime) {
    PrimeIndex index;
    for (std::uint32_t i = 1; i < prime.size(); ++i) index.emplace_back(prime[i], i);
    std::sort(index.begin(), index.end());
    return index;
}

// Checks form and base membership only; the congruence is left to Holds.
std::optional<Relation> Parse(std::string_view line, const PrimeIndex& index) {
    const auto fields = Fields(line);
    if (fields.size() < 2 || (fields[0] != "F" && fields[0] != "P")) return std::nullopt;
    Relation r;
    r.partial = fields[0] == "P";
    auto y = Nat::FromDecimal(fields[1]);
    if (!y) return std::nullopt;
    r.y = *y;
    bool in_large = false;
    for (std::size_t f = 2; f < fields.size(); ++f) {
        if (fields[f] == "L") {
            if (in_large) return std::nullopt;
            in_large = true;
            continue;
        }
        // After L, "-1" falls through to Number, which refuses it as unsigned.
        if (!in_large && fields[f] == "-1") {
            r.factors.push_back(0);
            continue;
        }
        const auto v = Number<std::uint32_t>(fields[f]);
        if (!v || *v < 2) return std::nullopt;
        if (in_large) {
            r.large.push_back(*v);
            continue;
        }
        // Real indices start at 1, so (v, 0) sorts just before v's entry. With base primes 2, 7, 3
        // at indices 1, 2, 3, the field "3" finds (3, 3).
        const auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(*v, 0u));
        if (it == index.end() || it->first != *v) return std::nullopt;
        r.factors.push_back(it->second);
    }
    if (r.partial && (r.large.empty() || r.large.size() > 2)) return std::nullopt;
    return r;
}

}  // namespace

// Sorts the whole base on each call; RelationParser avoids that for many lines.
std::optional<Relation> ParseRelation(std::string_view line, const std::vector<std::uint32_t>& prime) {
    return Parse(line, IndexPrimes(prime));
}

RelationParser::RelationParser(const std::vector<std::uint32_t>& prime) : index_(IndexPrimes(prime)) {}

// The siqs:: qualifier is needed, as the member's name hides the free function.
std::optional<Relation> RelationParser::Parse(std::string_view line) const { return siqs::Parse(line, index_); }

ReadResult ReadRelations(std::istream& in, const FileHeader& expected,
                         const std::vector<std::uint32_t>& prime) {
    ReadResult result;
    std::string line;
    bool too_long = false;
    if (!ReadLine(in, line, too_long) || line != kMagic) return result;
    if (!ReadLine(in, line, too_long)) return result;
    {
        const auto f = Fields(line);
        if (f.size() != 8 || f[0] != "n" || f[2] != "k" || f[4] != "seed" || f[6] != "base")
            return result;
        // An unreadable number is an empty optional, which differs from every expected value and
        // so counts as a mismatch. N is compared as text.
        if (f[1] != expected.n.ToDecimal() || Number<std::uint32_t>(f[3]) != expected.k ||
            Number<std::uint64_t>(f[5]) != expected.seed || Number<std::uint32_t>(f[7]) != expected.base)
            return result;
    }
    result.header_matches = true;
    const Nat& n = expected.n;
    const PrimeIndex index = IndexPrimes(prime);
    // Holds the item between its A and E lines; relations gather here and reach the result only
    // when the item completes.
    std::optional<SavedItem> open;
    std::uint64_t open_index = 0;
    while (ReadLine(in, line, too_long)) {
        if (too_long) {
            ++result.rejected;
            continue;
        }
        const auto f = Fields(line);
        if (f.empty()) continue;
        if (f[0] == "A" && f.size() == 3) {
            const auto item = Number<std::uint64_t>(f[1]);
            const auto a = Nat::FromDecimal(f[2]);
            // An item still open at a new A line is discarded. Since it never entered items, the
            // same number is accepted again: A 0 without its E may be followed by another A 0.
            open.reset();
            // Items come in order; a gap ends what can be used.
            if (!item || !a || *item != result.items.size()) break;
            open = SavedItem{*a, {}, {}};
            open_index = *item;
        } else if (f[0] == "E" && f.size() == 2) {
            if (open && Number<std::uint64_t>(f[1]) == open_index) result.items.push_back(std::move(*open));
            // Moving the item out leaves the optional engaged, so the reset is what makes later
            // relation lines count as rejected until the next A.
            open.reset();
        } else if (open && (f[0] == "F" || f[0] == "P")) {
            auto r = Parse(line, index);
            // Parsing comes first because Holds needs a relation; a failure costs this line, not
            // its item.
            if (!r || !Holds(*r, n, prime)) {
                ++result.rejected;
                continue;
            }
            (r->partial ? open->partial : open->full).push_back(std::move(*r));
        } else {
            ++result.rejected;
        }
    }
    return result;
}

}  // namespace modern::siqs
