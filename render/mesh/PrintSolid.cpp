// Closing the captured parts into shells a slicer takes: welding, seams, caps, winding, and the turn to Z up.
#include "render/mesh/PrintSolid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct Point {
    double x = 0, y = 0, z = 0;
};

Point operator-(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point cross(const Point& a, const Point& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double distance(const Point& a, const Point& b) { return std::sqrt(dot(a - b, a - b)); }

Point worldPoint(const Matrix16& t, const float* p)
{
    const double* m = t.m;
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

using Triangle = std::array<std::uint32_t, 3>;

struct Shell {
    std::string name;
    std::vector<Point> points;
    std::vector<Triangle> triangles;
};

std::uint64_t edgeKey(std::uint32_t a, std::uint32_t b) { return (std::uint64_t(a) << 32) | b; }
std::uint64_t undirectedKey(std::uint32_t a, std::uint32_t b) { return a < b ? edgeKey(a, b) : edgeKey(b, a); }

// Union-find over point indices, the lower index standing for its set.
struct Merges {
    std::vector<std::uint32_t> parent;
    explicit Merges(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
    std::uint32_t find(std::uint32_t a)
    {
        while (parent[a] != a)
            a = parent[a] = parent[parent[a]];
        return a;
    }
    void join(std::uint32_t a, std::uint32_t b)
    {
        a = find(a);
        b = find(b);
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);
    }
};

// Corners that the draw pass computed twice, along two routes of rounding (a strip's edge and its neighbour's, a
// disk's rim and its cylinder's), become one point; triangles left with two equal corners (a sphere's poles, a
// disk's centre) go.
class Welder {
public:
    Welder(Shell& shell, double tolerance) : shell(shell), tolerance(tolerance) {}

    // Cells four reaches wide: a point within reach of another lies in its cell or, when it is within a reach of
    // the cell's side, in the neighbour across that side, so most points look in one cell.
    std::uint32_t pointOf(const Point& p)
    {
        const double size = 4 * tolerance;
        std::int64_t c[3], low[3], high[3];
        const double v[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            const double scaled = v[k] / size;
            c[k] = std::int64_t(std::floor(scaled));
            const double within = scaled - double(c[k]);
            low[k] = within < 0.25 ? -1 : 0;
            high[k] = within > 0.75 ? 1 : 0;
        }
        const std::int64_t cx = c[0], cy = c[1], cz = c[2];
        for (std::int64_t dx = low[0]; dx <= high[0]; ++dx)
            for (std::int64_t dy = low[1]; dy <= high[1]; ++dy)
                for (std::int64_t dz = low[2]; dz <= high[2]; ++dz) {
                    const auto found = cells.find(cellKey(cx + dx, cy + dy, cz + dz));
                    if (found == cells.end())
                        continue;
                    for (const std::uint32_t i : found->second)
                        if (distance(shell.points[i], p) <= tolerance)
                            return i;
                }
        shell.points.push_back(p);
        const auto index = std::uint32_t(shell.points.size() - 1);
        cells[cellKey(cx, cy, cz)].push_back(index);
        return index;
    }

private:
    // Cells that share a key only cost a distance or two more.
    static std::uint64_t cellKey(std::int64_t x, std::int64_t y, std::int64_t z)
    {
        return std::uint64_t(x) * 0x9E3779B97F4A7C15u ^ std::uint64_t(y) * 0xC2B2AE3D27D4EB4Fu ^
            std::uint64_t(z) * 0x165667B19E3779F9u;
    }

    Shell& shell;
    double tolerance;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells;
};

void addTriangle(Shell& shell, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    if (a != b && b != c && c != a)
        shell.triangles.push_back({a, b, c});
}

// The crank arms are drawn as rings along a straight path, each a line loop; consecutive rings of as many points
// become the tube's wall.
void addRingTube(const MeshPart& part, Shell& shell, Welder& welder)
{
    std::vector<std::vector<std::uint32_t>> rings;
    for (const MeshPrimitive& primitive : part.primitives) {
        if (!primitive.lines)
            continue;
        const std::vector<std::uint32_t>& ix = primitive.indices;
        std::vector<std::uint32_t> ring;
        for (std::size_t i = 0; i + 1 < ix.size(); i += 2) {
            if (!ring.empty() && ix[i] != ring.back()) {
                ring.clear(); // not a loop: a corner was left out
            }
            if (ring.empty())
                ring.push_back(ix[i]);
            if (ix[i + 1] == ring.front()) {
                if (ring.size() >= 3)
                    rings.push_back(ring);
                ring.clear();
            } else {
                ring.push_back(ix[i + 1]);
            }
        }
    }
    for (std::size_t r = 0; r + 1 < rings.size(); ++r) {
        const std::vector<std::uint32_t>& a = rings[r];
        const std::vector<std::uint32_t>& b = rings[r + 1];
        if (a.size() != b.size())
            continue;
        const std::size_t n = a.size();
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t next = (k + 1) % n;
            const auto at = [&](std::uint32_t vertex) {
                return welder.pointOf(worldPoint(part.worldFromPart, part.vertices[vertex].position));
            };
            const std::uint32_t a0 = at(a[k]), a1 = at(a[next]), b0 = at(b[k]), b1 = at(b[next]);
            addTriangle(shell, a0, a1, b1);
            addTriangle(shell, a0, b1, b0);
        }
    }
}

Shell weldedPart(const MeshPart& part, double tolerance)
{
    Shell shell;
    Welder welder(shell, tolerance);
    std::vector<std::uint32_t> pointOfVertex(part.vertices.size(), UINT32_MAX);
    const auto at = [&](std::uint32_t vertex) {
        std::uint32_t& p = pointOfVertex[vertex];
        if (p == UINT32_MAX)
            p = welder.pointOf(worldPoint(part.worldFromPart, part.vertices[vertex].position));
        return p;
    };
    bool triangles = false;
    for (const MeshPrimitive& primitive : part.primitives) {
        if (primitive.lines)
            continue;
        triangles = triangles || !primitive.indices.empty();
        for (std::size_t i = 0; i + 2 < primitive.indices.size(); i += 3)
            addTriangle(shell, at(primitive.indices[i]), at(primitive.indices[i + 1]), at(primitive.indices[i + 2]));
    }
    if (!triangles)
        addRingTube(part, shell, welder);
    return shell;
}

// Every triangle's three edges, by their ends in either order, then by triangle: the triangles along an edge are
// one run. Sorting one list costs far less than a table of lists.
struct EdgeOfTriangle {
    std::uint64_t edge;
    std::uint32_t triangle;
    int side; // the edge runs from corner side to the next
    bool operator<(const EdgeOfTriangle& o) const { return edge != o.edge ? edge < o.edge : triangle < o.triangle; }
};

std::vector<EdgeOfTriangle> sortedEdges(const Shell& shell)
{
    std::vector<EdgeOfTriangle> edges;
    edges.reserve(shell.triangles.size() * 3);
    for (std::size_t i = 0; i < shell.triangles.size(); ++i) {
        const Triangle& t = shell.triangles[i];
        for (int k = 0; k < 3; ++k)
            edges.push_back({undirectedKey(t[std::size_t(k)], t[std::size_t((k + 1) % 3)]), std::uint32_t(i), k});
    }
    std::sort(edges.begin(), edges.end());
    return edges;
}

// The edges used by one triangle only, as that triangle runs them.
std::vector<std::pair<std::uint32_t, std::uint32_t>> openEdges(const Shell& shell)
{
    const std::vector<EdgeOfTriangle> edges = sortedEdges(shell);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> open;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const bool alone =
            (i == 0 || edges[i - 1].edge != edges[i].edge) && (i + 1 == edges.size() || edges[i + 1].edge != edges[i].edge);
        if (!alone)
            continue;
        const Triangle& t = shell.triangles[edges[i].triangle];
        open.emplace_back(t[std::size_t(edges[i].side)], t[std::size_t((edges[i].side + 1) % 3)]);
    }
    return open;
}

bool hasEdge(const std::vector<EdgeOfTriangle>& edges, std::uint64_t edge)
{
    const auto at = std::lower_bound(edges.begin(), edges.end(), EdgeOfTriangle{edge, 0, 0});
    return at != edges.end() && at->edge == edge;
}

void remap(Shell& shell, Merges& merges)
{
    std::vector<Triangle> kept;
    kept.reserve(shell.triangles.size());
    for (const Triangle& t : shell.triangles) {
        const Triangle m = {merges.find(t[0]), merges.find(t[1]), merges.find(t[2])};
        if (m[0] != m[1] && m[1] != m[2] && m[2] != m[0])
            kept.push_back(m);
    }
    shell.triangles = std::move(kept);
}

// A swept tube's section runs a little past a full turn (its last point lies between the first two), which leaves
// a slit along the tube. An open corner that lies much nearer another open corner than to any corner it is joined
// to is that overshoot, and becomes the corner it overshot. The open ends of a tube, whose corners lie a section
// step or more apart, stay open for their caps.
void closeSeams(Shell& shell)
{
    const auto open = openEdges(shell);
    if (open.empty())
        return;
    std::vector<double> shortest(shell.points.size(), HUGE_VAL);
    const std::vector<EdgeOfTriangle> edges = sortedEdges(shell);
    for (const Triangle& t : shell.triangles)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = t[std::size_t(k)], b = t[std::size_t((k + 1) % 3)];
            const double length = distance(shell.points[a], shell.points[b]);
            shortest[a] = std::min(shortest[a], length);
            shortest[b] = std::min(shortest[b], length);
        }
    std::vector<std::uint32_t> corners;
    for (const auto& edge : open) {
        corners.push_back(edge.first);
        corners.push_back(edge.second);
    }
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());

    Merges merges(shell.points.size());
    for (const std::uint32_t v : corners) {
        std::uint32_t best = v;
        double bestDistance = HUGE_VAL;
        const Point& p = shell.points[v];
        for (const std::uint32_t w : corners) {
            const Point step = shell.points[w] - p;
            const double reach = 0.5 * std::min(shortest[v], shortest[w]);
            const double squared = dot(step, step);
            if (w == v || squared >= reach * reach || squared >= bestDistance * bestDistance ||
                hasEdge(edges, undirectedKey(v, w)))
                continue;
            best = w;
            bestDistance = std::sqrt(squared);
        }
        if (best != v)
            merges.join(v, best);
    }
    remap(shell, merges);
}

// The open loops of a shell, each as its corners, by the loop's lowest corner.
std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> openLoops(
    const Shell& shell, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& open)
{
    Merges loops(shell.points.size());
    for (const auto& edge : open)
        loops.join(edge.first, edge.second);
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> corners;
    for (const auto& edge : open) // every corner of a loop starts exactly one of its open edges
        corners[loops.find(edge.first)].push_back(edge.first);
    return corners;
}

// The tyre's sweep runs once round and a step's fraction further, so its last ring lies just past its first (and,
// each ring lying across the chord before it, tilted against it) and the tube overlaps itself there. Two open loops
// of as many corners, each corner of the later one nearest its own corner of the earlier one and within three of
// the earlier loop's edges, are one ring: the later becomes the earlier, and the tube closes on itself as a torus.
// The ends of an open tube lie far apart for their rings' size.
void joinOverlappingEnds(Shell& shell)
{
    const auto open = openEdges(shell);
    const auto loops = openLoops(shell, open);
    if (loops.size() < 2)
        return;
    std::unordered_map<std::uint32_t, double> edgeSum;
    std::unordered_map<std::uint32_t, std::uint32_t> loopOf;
    for (const auto& [loop, corners] : loops)
        for (const std::uint32_t c : corners)
            loopOf[c] = loop;
    for (const auto& edge : open)
        edgeSum[loopOf[edge.first]] += distance(shell.points[edge.first], shell.points[edge.second]);
    Merges merges(shell.points.size());
    bool joined = false;
    for (const auto& [first, early] : loops)
        for (const auto& [second, late] : loops) {
            if (first >= second || early.size() != late.size() || early.size() < 3)
                continue;
            const double reach = 3 * edgeSum[first] / double(early.size());
            std::vector<std::uint32_t> nearest;
            for (const std::uint32_t c : late) {
                std::uint32_t best = early.front();
                for (const std::uint32_t e : early)
                    if (distance(shell.points[c], shell.points[e]) < distance(shell.points[c], shell.points[best]))
                        best = e;
                if (distance(shell.points[c], shell.points[best]) >= reach)
                    break;
                nearest.push_back(best);
            }
            std::vector<std::uint32_t> taken = nearest;
            std::sort(taken.begin(), taken.end());
            if (nearest.size() != late.size() || std::unique(taken.begin(), taken.end()) != taken.end())
                continue;
            for (std::size_t i = 0; i < late.size(); ++i)
                merges.join(late[i], nearest[i]);
            joined = true;
        }
    if (joined)
        remap(shell, merges);
}

// Each loop of open edges gets a fan from its centre, run against the edges so that every edge is used once each
// way. The loops left are a tube's or the seat's ends, plane circles, so the fans are flat discs.
void capHoles(Shell& shell)
{
    const auto open = openEdges(shell);
    if (open.empty())
        return;
    Merges loops(shell.points.size());
    for (const auto& edge : open)
        loops.join(edge.first, edge.second);
    std::unordered_map<std::uint32_t, std::uint32_t> centreOf; // a loop's point, by the loop's lowest corner
    std::unordered_map<std::uint32_t, std::pair<Point, int>> sums;
    for (const auto& edge : open) {
        // Every corner of a loop starts exactly one of its open edges.
        auto& sum = sums[loops.find(edge.first)];
        const Point& p = shell.points[edge.first];
        sum.first = {sum.first.x + p.x, sum.first.y + p.y, sum.first.z + p.z};
        ++sum.second;
    }
    for (auto& [loop, sum] : sums) {
        const double n = sum.second;
        shell.points.push_back({sum.first.x / n, sum.first.y / n, sum.first.z / n});
        centreOf[loop] = std::uint32_t(shell.points.size() - 1);
    }
    for (const auto& edge : open)
        addTriangle(shell, centreOf[loops.find(edge.first)], edge.second, edge.first);
}

// The draw pass winds each triangle by the normal it lights it with; walking the shell across its edges makes the
// winding agree throughout, and a shell that then encloses a negative volume is turned inside out.
void windOutward(Shell& shell)
{
    const std::vector<EdgeOfTriangle> edges = sortedEdges(shell);
    const auto runs = [](const Triangle& t, std::uint32_t a, std::uint32_t b) {
        return (t[0] == a && t[1] == b) || (t[1] == a && t[2] == b) || (t[2] == a && t[0] == b);
    };
    std::vector<bool> seen(shell.triangles.size(), false);
    std::vector<std::uint32_t> component, queue;
    for (std::size_t start = 0; start < shell.triangles.size(); ++start) {
        if (seen[start])
            continue;
        component.clear();
        queue.assign(1, std::uint32_t(start));
        seen[start] = true;
        while (!queue.empty()) {
            const std::uint32_t i = queue.back();
            queue.pop_back();
            component.push_back(i);
            const Triangle t = shell.triangles[i];
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = t[std::size_t(k)], b = t[std::size_t((k + 1) % 3)];
                const std::uint64_t edge = undirectedKey(a, b);
                for (auto along = std::lower_bound(edges.begin(), edges.end(), EdgeOfTriangle{edge, 0, 0});
                     along != edges.end() && along->edge == edge; ++along) {
                    const std::uint32_t j = along->triangle;
                    if (seen[j])
                        continue;
                    seen[j] = true;
                    Triangle& u = shell.triangles[j];
                    if (runs(u, a, b))
                        std::swap(u[1], u[2]);
                    queue.push_back(j);
                }
            }
        }
        double volume = 0;
        for (const std::uint32_t i : component) {
            const Triangle& t = shell.triangles[i];
            volume += dot(shell.points[t[0]], cross(shell.points[t[1]], shell.points[t[2]]));
        }
        if (volume < 0)
            for (const std::uint32_t i : component)
                std::swap(shell.triangles[i][1], shell.triangles[i][2]);
    }
}

// A part drawn as several solids (the fork's crown and legs, which meet at the centres of their end discs) as a
// shell for each, the pieces joined by no edge: each is then a closed solid of its own, whose corners no other
// piece shares.
std::vector<Shell> pieces(Shell shell)
{
    Merges joined(shell.triangles.size()); // over triangles here
    const std::vector<EdgeOfTriangle> edges = sortedEdges(shell);
    for (std::size_t i = 1; i < edges.size(); ++i)
        if (edges[i].edge == edges[i - 1].edge)
            joined.join(edges[i - 1].triangle, edges[i].triangle);
    std::unordered_map<std::uint32_t, std::size_t> pieceOf; // by a piece's lowest triangle
    std::vector<Shell> out;
    std::unordered_map<std::uint64_t, std::uint32_t> pointIn; // a piece's own index of a corner, by piece and corner
    for (std::size_t i = 0; i < shell.triangles.size(); ++i) {
        const Triangle& t = shell.triangles[i];
        const auto found = pieceOf.emplace(joined.find(std::uint32_t(i)), out.size());
        if (found.second) {
            out.emplace_back();
            out.back().name = shell.name;
        }
        const std::size_t which = found.first->second;
        Shell& piece = out[which];
        Triangle local;
        for (std::size_t k = 0; k < 3; ++k) {
            const auto at = pointIn.emplace(edgeKey(std::uint32_t(which), t[k]), std::uint32_t(piece.points.size()));
            if (at.second)
                piece.points.push_back(shell.points[t[k]]);
            local[k] = at.first->second;
        }
        piece.triangles.push_back(local);
    }
    return out;
}

} // namespace

SolidMesh printSolid(const MeshModel& model, const PrintSettings& settings)
{
    // The weld's reach: far below the finest step of any part (the seat's strips, a thousandth of a unit, at the
    // model's usual size of a few units), far above the rounding of two routes to one corner.
    Point low = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const MeshPart& part : model.parts)
        for (const MeshVertex& v : part.vertices) {
            const Point p = worldPoint(part.worldFromPart, v.position);
            low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
        }
    const double extent = std::max({high.x - low.x, high.y - low.y, high.z - low.z, 0.0});
    const double tolerance = extent > 0 ? extent * 1e-6 : 1e-9;

    std::vector<Shell> shells;
    for (const MeshPart& part : model.parts) {
        const bool track = part.name == "track";
        if (track && !settings.withTrack)
            continue;
        Shell shell = weldedPart(part, tolerance);
        shell.name = part.name;
        if (shell.triangles.empty())
            continue;
        if (track) {
            shells.push_back(std::move(shell));
            continue;
        }
        closeSeams(shell);
        joinOverlappingEnds(shell);
        capHoles(shell);
        windOutward(shell);
        for (Shell& piece : pieces(std::move(shell)))
            shells.push_back(std::move(piece));
    }

    // Y up to Z up, a turn about x that keeps the winding: the model's front (+z) faces the printer's front (-y).
    SolidMesh solid;
    Point lowest = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, highest = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (Shell& shell : shells)
        for (Point& p : shell.points) {
            p = {p.x, -p.z, p.y};
            lowest = {std::min(lowest.x, p.x), std::min(lowest.y, p.y), std::min(lowest.z, p.z)};
            highest = {std::max(highest.x, p.x), std::max(highest.y, p.y), std::max(highest.z, p.z)};
        }
    const double height = highest.z - lowest.z;
    const double scale = height > 0 ? settings.heightMillimetres / height : 1;
    const Point centre = {(lowest.x + highest.x) / 2, (lowest.y + highest.y) / 2, lowest.z};
    for (const Shell& shell : shells) {
        const auto first = std::uint32_t(solid.points.size());
        solid.parts.push_back({shell.name, solid.points.size(), solid.triangles.size()});
        for (const Point& p : shell.points)
            solid.points.push_back(
                {float((p.x - centre.x) * scale), float((p.y - centre.y) * scale), float((p.z - centre.z) * scale)});
        for (const Triangle& t : shell.triangles)
            solid.triangles.push_back({first + t[0], first + t[1], first + t[2]});
    }
    return solid;
}
