#include "target/Crystal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "TestHelpers.h"
#include "cascade/AtomRecord.h"
#include "cascade/ThermalTable.h"
#include "target/FindPartnersReference.h"
#include "util/Error.h"

namespace quarnix {
namespace {

constexpr double kSiLattice = 5.431;  // Å
constexpr double kInteractionRadius = 2.7155;  // Å, the default
constexpr double kFreePath = 0.1 + 1.0862e-5;  // Å, GhiLimit after set-up
constexpr double kSimultaneous = 0.5;  // Å

/// The default silicon layer as the target build makes it: two face-centred
/// basis atoms of element 2 at (0,0,0) and (¼,¼,¼), block factor 1.5.
struct DiamondSilicon {
    explicit DiamondSilicon(double interaction_radius = kInteractionRadius)
        : radius(interaction_radius) {}
    double radius;
    Crystal crystal{1.5, radius, kFreePath, kSimultaneous};
    const Vector3 basis[2] = {{0, 0, 0}, {0.25, 0.25, 0.25}};
    const Vector3 lattice{kSiLattice, kSiLattice, kSiLattice};

    int AddBasis() {
        crystal.MakeIt1(basis[0], 6, 2, 2, 1.0);
        return crystal.MakeIt1(basis[1], 6, 2, 2, 1.0);
    }
    void Finish() {
        for (const Vector3& b : basis) crystal.MakeNeighbors(b);
        crystal.SetParameters(1.5, radius, lattice, kFreePath, kSimultaneous);
    }
    void BuildAll() {
        AddBasis();
        crystal.BuildCell(lattice, {90, 90, 90});
        Finish();
    }
};

List<AtomRecord> BoronInSilicon() {
    List<AtomRecord> atoms;
    atoms.Add(AtomRecord("B", 11.0, 5, 519.0));
    atoms.Add(AtomRecord("Si", 28.086, 14, 519.0));
    return atoms;
}

std::string Printed(double value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

std::vector<Vector3> Positions(const List<Site>& sites) {
    std::vector<Vector3> out;
    for (const Site& s : sites) out.push_back(s.position);
    return out;
}

// Diamond silicon: the numbers follow from the lattice alone.
TEST(Crystal, DiamondSiliconBuild) {
    DiamondSilicon si;
    EXPECT_EQ(si.crystal.MakeIt1(si.basis[0], 6, 2, 2, 1.0), 864);  // 6^3 cells x 4 fcc points
    EXPECT_EQ(si.crystal.MakeIt1(si.basis[1], 6, 2, 2, 1.0), 1728);
    EXPECT_EQ(si.crystal.HalfExtents(), (std::array<std::int32_t, 3>{3, 3, 3}));
    EXPECT_EQ(si.crystal.BasisCounter(), 1);

    // The first block site of (¼,¼,¼): i = j = k = -3, z mirrored.
    const Site& first_of_second = *si.crystal.SiteList.Get(865);
    EXPECT_EQ(first_of_second.position, Vector3(0.25 - 3, 0.25 - 3, -0.25 + 3));
    EXPECT_EQ(first_of_second.kind, 1);
    EXPECT_EQ(first_of_second.native, 2);

    EXPECT_EQ(si.crystal.BuildCell(si.lattice, {90, 90, 90}), 1728);
    EXPECT_EQ(si.crystal.BasisCounter(), -1);
    // A right-angled cell: the tiny b cos 90° and c cos 90° become exact zeros.
    const Matrix3& m = si.crystal.CellMatrix();
    for (int i : {1, 2, 3, 5, 6, 7}) EXPECT_EQ(m.m[i], 0.0) << i;
    EXPECT_EQ(m.m[0], kSiLattice);
    EXPECT_EQ(m.m[4], kSiLattice);
    EXPECT_EQ(m.m[8], kSiLattice);

    // 8 atoms in a cube of 5.431 Å.
    EXPECT_NEAR(si.crystal.CellVolume, kSiLattice * kSiLattice * kSiLattice, 1e-9);
    EXPECT_EQ(Printed(si.crystal.CellVolume), "160.191");
    EXPECT_NEAR(si.crystal.TheoreticalDensity, 8.0 / std::pow(kSiLattice * 1e-8, 3), 1e12);
    EXPECT_EQ(Printed(si.crystal.TheoreticalDensity), "4.99402e+22");
    // (4/3) π r³ = V / 8.
    const double r = si.crystal.MeanAtomicRadius();
    EXPECT_NEAR(4.0 / 3.0 * std::numbers::pi * r * r * r, si.crystal.CellVolume / 8.0, 1e-9);
    EXPECT_EQ(Printed(r), "1.68456");

    si.Finish();
    EXPECT_EQ(si.crystal.NeighbourList[0].Count(), 87);
    EXPECT_EQ(si.crystal.NeighbourList[1].Count(), 87);
    EXPECT_EQ(si.crystal.SiteList.Count(), 87);
    EXPECT_EQ(si.crystal.LatticeParameters(), si.lattice);

    // Nearest first, starting with the atom itself; then the 4 bonded
    // neighbours at a√3/4 and the 12 second neighbours at a/√2.
    std::vector<double> distances;
    for (const Site& s : si.crystal.SiteList) distances.push_back(Length(s.position));
    EXPECT_EQ(si.crystal.SiteList.First()->position, kNullVector);
    EXPECT_TRUE(std::is_sorted(distances.begin(), distances.end()));
    const auto count_at = [&](double d) {
        return std::count_if(distances.begin(), distances.end(),
                             [d](double x) { return std::fabs(x - d) < 1e-9; });
    };
    EXPECT_EQ(count_at(kSiLattice * std::sqrt(3.0) / 4.0), 4);
    EXPECT_EQ(count_at(kSiLattice / std::sqrt(2.0)), 12);
    EXPECT_LT(distances.back(), kSiLattice * 0.8660254037844386 + kInteractionRadius);
    // The second basis atom's bonded neighbours point the other way: its
    // list is the first one inverted.
    EXPECT_EQ(si.crystal.NeighbourList[1].First()->position, kNullVector);
    EXPECT_EQ(si.crystal.NeighbourList[1].First()->kind, 1);
}

// Positions are folded into the cell before replication: (¾,¾,¾) lands on
// (-¼,-¼,¼) after the mirror, like (-¼,-¼,-¼); (1¼, ¼, ¼) like (¼, ¼, ¼).
TEST(Crystal, FoldingIntoTheCell) {
    struct Case {
        Vector3 given, same_as;
    };
    const Case cases[] = {
        {{0.75, 0.75, 0.75}, {-0.25, -0.25, -0.25}},
        {{1.25, 0.25, -1.75}, {0.25, 0.25, 0.25}},
        {{-0.75, 0.625, 0.0}, {0.25, -0.375, 0.0}},
        {{0.5, 0.0, 0.0}, {1.5, 0.0, 0.0}},  // one half moves down to -0.5
    };
    for (const Case& c : cases) {
        Crystal a(0.5, 1.0, 0.1, 0.5), b(0.5, 1.0, 0.1, 0.5);
        EXPECT_EQ(a.MakeIt1(c.given, 1, 1, 1, 1.0), 64);  // block factor 0.5: 4³ cells
        b.MakeIt1(c.same_as, 1, 1, 1, 1.0);
        EXPECT_EQ(Positions(a.SiteList), Positions(b.SiteList)) << c.given.x;
    }
    Crystal a(0.5, 1.0, 0.1, 0.5);
    a.MakeIt1({0.75, 0.75, 0.75}, 1, 1, 1, 1.0);
    EXPECT_EQ(a.SiteList.First()->position, Vector3(-0.25 - 2, -0.25 - 2, 0.25 + 2));
}

TEST(Crystal, LatticePointsOfEachBasisType) {
    struct Case {
        int type;
        int points;
        Vector3 first_extra;  // fractional offset of the second site from the first
    };
    const Case cases[] = {
        {1, 1, {}},          {2, 2, {0.5, 0.5, -0.5}}, {3, 2, {0.5, 0.5, 0}},
        {4, 2, {0, 0.5, -0.5}}, {5, 2, {0.5, 0, -0.5}}, {6, 4, {0.5, 0.5, 0}},
        {0, 1, {}},          {9, 1, {}},
    };
    for (const Case& c : cases) {
        Crystal crystal(0.0, 1.0, 0.1, 0.5);  // t = 1: 8 cells
        EXPECT_EQ(crystal.MakeIt1({0, 0, 0}, c.type, 3, 4, 0.25), 8 * c.points) << c.type;
        const Site& s0 = *crystal.SiteList.Get(1);
        EXPECT_EQ(s0.occupant, 3);
        EXPECT_EQ(s0.native, 3);
        EXPECT_EQ(s0.alternative, 4);
        EXPECT_EQ(s0.occupancy, 0.25);
        if (c.points > 1) {
            EXPECT_EQ(crystal.SiteList.Get(2)->position - s0.position, c.first_extra) << c.type;
        }
    }
    // The face-centred points come in the order (½,½,0), (0,½,½), (½,0,½).
    Crystal fcc(0.0, 1.0, 0.1, 0.5);
    fcc.MakeIt1({0, 0, 0}, 6, 1, 1, 1.0);
    const Vector3 origin = fcc.SiteList.Get(1)->position;
    EXPECT_EQ(fcc.SiteList.Get(3)->position - origin, Vector3(0, 0.5, -0.5));
    EXPECT_EQ(fcc.SiteList.Get(4)->position - origin, Vector3(0.5, 0, -0.5));
}

TEST(Crystal, ThirtyBasisAtomsAtMost) {
    Crystal crystal(0.0, 1.0, 0.1, 0.5);
    for (int i = 0; i < Crystal::kMaxBasisAtoms; ++i) crystal.MakeIt1({0.01 * i, 0, 0}, 1, 1, 1, 1.0);
    try {
        crystal.MakeIt1({0, 0, 0}, 1, 1, 1, 1.0);
        ADD_FAILURE() << "31st basis atom accepted";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::TooManyBasisAtoms);
        EXPECT_EQ(e.message(),
                  "# Error: Crystal::MakeIt1, Maximum number of lattice sites reached 30 30\n");
    }

    Crystal built(0.0, 1.0, 0.1, 0.5);
    for (int i = 0; i < Crystal::kMaxBasisAtoms; ++i) built.MakeIt1({0.01 * i, 0, 0}, 1, 1, 1, 1.0);
    built.BuildCell({2, 2, 2}, {90, 90, 90});
    for (int i = 0; i < Crystal::kMaxBasisAtoms; ++i) built.MakeNeighbors({0.01 * i, 0, 0});
    try {
        built.MakeNeighbors({0, 0, 0});
        ADD_FAILURE() << "31st neighbourhood accepted";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::TooManyBasisAtoms);
        EXPECT_EQ(e.message(),
                  "# Error: Crystal::MakeNeighbors, Maximum number of lattice sites reached\n");
    }
}

// A hexagonal cell (γ = 120°) goes through the full cell matrix, and each
// neighbourhood is centred on its own atom, also for the atom at (⅓, ⅔, ½).
TEST(Crystal, ObliqueCellUsesTheCellMatrix) {
    const double a = 3.21, c = 5.21;  // hcp magnesium, Å
    Crystal crystal(1.5, 2.0, kFreePath, kSimultaneous);
    const Vector3 basis[2] = {{0, 0, 0}, {1.0 / 3.0, 2.0 / 3.0, 0.5}};
    for (const Vector3& b : basis) crystal.MakeIt1(b, 1, 1, 1, 1.0);
    crystal.BuildCell({a, a, c}, {90, 90, 120});

    const Matrix3& m = crystal.CellMatrix();
    EXPECT_DOUBLE_EQ(m.m[1], a * std::cos(120 * std::numbers::pi / 180));
    EXPECT_DOUBLE_EQ(m.m[4], a * std::sin(120 * std::numbers::pi / 180));
    EXPECT_EQ(m.m[2], 0.0);
    EXPECT_EQ(m.m[5], 0.0);
    EXPECT_DOUBLE_EQ(m.m[8], c);
    EXPECT_NEAR(crystal.CellVolume, a * a * c * std::sqrt(3.0) / 2.0, 1e-9);

    for (const Vector3& b : basis) crystal.MakeNeighbors(b);
    for (int n = 0; n < 2; ++n) {
        const List<Site>& list = crystal.NeighbourList[static_cast<std::size_t>(n)];
        ASSERT_GT(list.Count(), 12);
        EXPECT_LT(Length(list.begin()->position), 1e-12) << n;
        EXPECT_EQ(list.begin()->kind, n);
        // hcp: six in-plane neighbours at a around every atom.
        int in_plane = 0;
        for (const Site& s : list)
            if (std::fabs(Length(s.position) - a) < 1e-9 && std::fabs(s.position.z) < 1e-9) ++in_plane;
        EXPECT_EQ(in_plane, 6) << n;
    }
}

TEST(Crystal, XMolFile) {
    test::TempDir dir;
    DiamondSilicon si;
    si.AddBasis();
    si.crystal.BuildCell(si.lattice, {90, 90, 90});
    const List<AtomRecord> atoms = BoronInSilicon();
    Matrix3 frame;  // the default wafer: rows (1,0,0), (0,1,0), (0,0,-1)
    frame.SetRow(2, {0, 0, -1});
    const auto path = (dir.path() / "Layer_01.xyz").string();
    EXPECT_EQ(si.crystal.ShowToXMol(path, atoms, frame), 1728);

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1730u);
    EXPECT_EQ(lines[0], "1728");
    EXPECT_EQ(lines[1], "");
    // Site (0,0,0) + (-3,-3,3) cells = (-16.293, -16.293, 16.293) Å; its
    // third coordinate along the frame's z axis (0,0,-1) is -16.293.
    EXPECT_EQ(lines[2], "Si    -16.293    -16.293    -16.293");
    // Every line: a symbol and three 10-character fields.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 2u + 3 * 11) << i;
        EXPECT_EQ(lines[i].substr(0, 2), "Si");
    }

    try {
        si.crystal.ShowToXMol((dir.path() / "no" / "such.xyz").string(), atoms, frame);
        ADD_FAILURE();
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::CannotOpen);
        EXPECT_EQ(e.message(), "# Error: Crystal::ShowToXMol, Can not open the file " +
                                   (dir.path() / "no" / "such.xyz").string() + "\n");
    }
}

TEST(Crystal, RotationsStartFromTheUnrotatedNeighbourhood) {
    DiamondSilicon si;
    si.BuildAll();
    const std::vector<Vector3> original = Positions(si.crystal.SiteList);

    Matrix3 quarter_turn;  // 90° about z: (x, y, z) -> (-y, x, z)
    quarter_turn.m[0] = 0;
    quarter_turn.m[1] = -1;
    quarter_turn.m[3] = 1;
    quarter_turn.m[4] = 0;
    EXPECT_EQ(si.crystal.RotateSites(quarter_turn), 87);
    EXPECT_EQ(si.crystal.RotateSites(quarter_turn), 87);  // no accumulation
    auto site = si.crystal.SiteList.begin();
    for (const Vector3& p : original) {
        EXPECT_EQ(site->position, Vector3(-p.y, p.x, p.z));
        EXPECT_EQ(site->occupant, 2);
        ++site;
    }
    EXPECT_EQ(si.crystal.ResetSites(), 87);
    EXPECT_EQ(Positions(si.crystal.SiteList), original);
}

// The C library's unseeded rand and the crystal's own copy of it give the
// same numbers (srand(1) is the unseeded state).
TEST(LibcRandom, SameSequenceAsRand) {
    for (unsigned seed : {1u, 0u, 12345u, 4000000000u}) {
        std::srand(seed);
        LibcRandom own;
        own.Seed(seed);
        const int draws = seed == 1u ? 1000000 : 10000;
        int mismatches = 0;
        for (int i = 0; i < draws; ++i)
            if (own.Next() != std::rand()) ++mismatches;
        EXPECT_EQ(mismatches, 0) << seed;
    }
    // A default-constructed source is the unseeded state.
    std::srand(1);
    LibcRandom fresh;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(fresh.Next(), std::rand());
}

// --- FindPartners on hand-built neighbourhoods ------------------------------

/// A crystal whose working sites are given directly; interaction radius 1 Å,
/// default free path 0.5 Å, simultaneous distance 0.5 Å; atoms do not vibrate.
struct HandBuilt {
    Crystal crystal{1.5, 1.0, 0.5, 0.5};
    ThermalTable thermal{};
    Matrix3 frame;  // identity: depth = x
    List<Particle> candidates;
    List<Vector3> nearby;
    Ranmar rng;
    double min_p2 = -1.0;

    explicit HandBuilt(const std::vector<Vector3>& sites) {
        int kind = 0;
        for (const Vector3& p : sites) crystal.SiteList.Add(Site(2, kind++, p.x, p.y, p.z, 2, 1.0));
    }
    int Find(Particle& p, double front = -1e10, double back = 1e10) {
        return crystal.FindPartners(candidates, p, min_p2, rng, front, back, thermal, frame, nearby);
    }
    std::vector<int> Kinds() const {
        std::vector<int> kinds;
        for (const Particle& c : candidates) kinds.push_back(c.site.kind);
        return kinds;
    }
};

Particle MovingAlongX() {
    Particle p;
    p.status = ParticleStatus::Projectile;
    p.Dir = kUnitX;
    p.Ghi = 0.1;
    return p;
}

double ImpactSquared(const Vector3& s) { return s.y * s.y + s.z * s.z; }

/// The thermal table of boron in silicon at `temperature_K` (negative:
/// vibration off).
ThermalTable BoronInSiliconVibrating(double temperature_K) {
    ThermalTable thermal{};
    List<AtomRecord> atoms = BoronInSilicon();
    ComputeThermalAmplitudes(thermal, atoms, temperature_K);
    return thermal;
}

/// A target frame whose depth axis is -z.
Matrix3 DepthAlongMinusZ() {
    Matrix3 frame;
    frame.SetRow(2, {0, 0, -1});
    return frame;
}

/// A particle somewhere in the cell, moving in a direction drawn from `walk`,
/// with an exclusion distance up to `ghi_max` Å.
Particle PlacedAtRandom(Ranmar& walk, double ghi_max) {
    Particle p = MovingAlongX();
    p.site.position = {walk.Uniform() * 5.431 - 2.7155, walk.Uniform() * 5.431 - 2.7155,
                       walk.Uniform() * 5.431 - 2.7155};
    p.Abs = p.site.position + Vector3(50.0, 0.0, 0.0);
    p.Dir = Normalized({walk.Uniform() - 0.5, walk.Uniform() - 0.5, walk.Uniform() - 0.5});
    p.Ghi = walk.Uniform() * ghi_max;
    return p;
}

TEST(FindPartners, NearestCandidateAndSimultaneousPartners) {
    const std::vector<Vector3> sites = {
        {3.0, 0.1, 0.0},    // 0: first candidate, later beyond the nearest + 0.5: removed
        {2.0, 0.5, 0.0},    // 1: the nearest (projection 2)
        {2.0, 0.2, 0.0},    // 2: same projection, smaller impact parameter: kept
        {2.3, 0.3, 0.0},    // 3: 0.3 behind the nearest, well inside reach: kept
        {2.45, 0.0, 0.95},  // 4: 0.45 behind, p² 0.9025 > 1 - 0.45²: removed
        {2.6, 0.0, 0.0},    // 5: beyond the projection window when reached: never a candidate
        {-1.0, 0.0, 0.0},   // 6: behind the particle
        {0.05, 0.0, 0.0},   // 7: inside the forward exclusion distance
        {1.5, 2.0, 0.0},    // 8: out of reach
        {0.0, 3.0, 0.0},    // 9: level with the particle, exactly 3 Å away
    };
    HandBuilt h(sites);
    Particle p = MovingAlongX();
    p.Abs = {10.0, 20.0, 30.0};  // the local origin is at Abs - cell position
    const Ranmar rng_before = h.rng;
    const LibcRandom signs_before = SignSource();

    EXPECT_EQ(h.Find(p), 3);
    EXPECT_EQ(h.Kinds(), (std::vector<int>{1, 2, 3}));
    EXPECT_NEAR(h.min_p2, ImpactSquared(sites[2]), 1e-12);
    EXPECT_EQ(p.Ghi, 0.1);  // unchanged when there are candidates
    EXPECT_EQ(h.crystal.NearestSite.kind, 1);
    EXPECT_EQ(h.crystal.NearestSite.position, sites[1]);

    for (const Particle& c : h.candidates) {
        EXPECT_EQ(c.status, ParticleStatus::LatticeAtom);
        EXPECT_EQ(c.site.occupant, 2);
        EXPECT_EQ(c.site.position, sites[c.site.kind]);
        EXPECT_EQ(c.Org, sites[c.site.kind]);
        EXPECT_EQ(c.Abs, kNullVector);
        EXPECT_EQ(c.Dir, kUnitX);
        EXPECT_EQ(c.Energy, 0.0);
        EXPECT_EQ(c.Ghi, 0.1);
        EXPECT_EQ(c.weight, 1.0);
    }

    // Within 3 Å (site 0 is 3.0017 Å away, site 9 exactly 3 Å): sites 1 to 9,
    // as absolute positions.
    std::vector<Vector3> nearby;
    for (const Vector3& v : h.nearby) nearby.push_back(v);
    std::vector<Vector3> expected;
    for (std::size_t i = 1; i < sites.size(); ++i) expected.push_back(sites[i] + p.Abs);
    EXPECT_EQ(nearby, expected);

    // Four deviates and three signs per site, near the path or not.
    Ranmar rng = rng_before;
    for (std::size_t i = 0; i < 4 * sites.size(); ++i) rng.Uniform();
    EXPECT_EQ(h.rng, rng);
    LibcRandom signs = signs_before;
    for (std::size_t i = 0; i < 3 * sites.size(); ++i) signs.Next();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(SignSource().Next(), signs.Next());
}

TEST(FindPartners, WithoutCandidates) {
    struct Case {
        const char* what;
        std::vector<Vector3> sites;
        double ghi, back;
        double expected_ghi, expected_min_p2;
        int nearest_kind;  // -1: the empty site
    };
    const Case cases[] = {
        {"closest passing site sets the free path", {{2, 1.5, 0}, {3, 1.2, 0}, {4, 1.3, 0}}, 0.1,
         1e10, 3.0, 1.2 * 1.2, 1},
        {"nothing ahead of Ghi: default free path", {{2, 0, 0}, {1, 2, 0}}, 10.0, 1e10, 0.5, 4096, -1},
        {"within reach but beyond the back surface", {{2, 0.1, 0}}, 0.1, 1.0, 0.5, 4096, -1},
    };
    for (const Case& c : cases) {
        HandBuilt h(c.sites);
        h.crystal.NearestSite.kind = 99;
        Particle p = MovingAlongX();
        p.Ghi = c.ghi;
        EXPECT_EQ(h.Find(p, -1e10, c.back), 0) << c.what;
        EXPECT_EQ(p.Ghi, c.expected_ghi) << c.what;
        EXPECT_NEAR(h.min_p2, c.expected_min_p2, 1e-12) << c.what;
        if (c.nearest_kind < 0) {
            EXPECT_EQ(h.crystal.NearestSite.kind, 0) << c.what;
            EXPECT_EQ(h.crystal.NearestSite.occupant, 0) << c.what;
            EXPECT_EQ(h.crystal.NearestSite.occupancy, 1.0) << c.what;
            EXPECT_EQ(h.crystal.NearestSite.position, kNullVector) << c.what;
        } else {
            EXPECT_EQ(h.crystal.NearestSite.kind, c.nearest_kind) << c.what;
            EXPECT_EQ(h.crystal.NearestSite.position, c.sites[static_cast<std::size_t>(c.nearest_kind)]);
        }
    }
}

// A mixed site holds its native atom when the deviate is below the
// occupancy, the alternative otherwise; a pure site still draws.
TEST(FindPartners, OccupantOfMixedSites) {
    HandBuilt h({{2, 0, 0}, {2, 0.1, 0}, {2, 0.2, 0}});
    auto site = h.crystal.SiteList.begin();
    site->alternative = 5;        // pure: occupancy 1, native 2
    (++site)->alternative = 7;    // always the alternative
    site->occupancy = 0.0;
    (++site)->alternative = 8;    // by the first deviate
    site->occupancy = 0.5;

    Ranmar preview = h.rng;
    std::vector<double> u1;
    for (int i = 0; i < 3; ++i) {
        u1.push_back(preview.Uniform());
        for (int k = 0; k < 3; ++k) preview.Uniform();
    }
    Particle p = MovingAlongX();
    ASSERT_EQ(h.Find(p), 3);
    std::vector<int> occupants;
    for (const Particle& c : h.candidates) occupants.push_back(c.site.occupant);
    EXPECT_EQ(occupants, (std::vector<int>{2, 7, u1[2] < 0.5 ? 2 : 8}));
    EXPECT_EQ(h.rng, preview);
}

// The real neighbourhood with thermal vibration: the crystal's query gives
// bit for bit what the plain form with the C library's rand gives.  The
// wider interaction radius gives a neighbourhood of more than one chunk of
// the query.
class FindPartnersOnSilicon : public ::testing::TestWithParam<double> {};

TEST_P(FindPartnersOnSilicon, SameAsThePlainForm) {
    DiamondSilicon si(GetParam());
    si.BuildAll();
    if (GetParam() > 5) {
        EXPECT_GT(si.crystal.SiteList.Count(), 200);
    }
    List<AtomRecord> atoms = BoronInSilicon();
    ThermalTable thermal{};
    ComputeThermalAmplitudes(thermal, atoms, 300.0);
    Matrix3 frame;
    frame.SetRow(2, {0, 0, -1});

    Crystal reference = si.crystal;
    Ranmar rng, rng_ref;
    rng.Init(1234, 5678);
    rng_ref.Init(1234, 5678);
    Ranmar walk;  // particle positions and directions
    walk.Init(42, 4242);
    std::srand(1);
    SignSource().Seed(1);

    List<Particle> cand, cand_ref;
    List<Vector3> near, near_ref;
    int with_candidates = 0;
    for (int call = 0; call < 2000; ++call) {
        Particle p = PlacedAtRandom(walk, 8.0);  // beyond most sites now and then
        Particle p_ref = p;
        cand.Clear();
        cand_ref.Clear();
        double m = 0, m_ref = 0;
        const int n = si.crystal.FindPartners(cand, p, m, rng, 0.0, 1e9, thermal, frame, near);
        const int n_ref = test::ReferenceFindPartners(reference, cand_ref, p_ref, m_ref, rng_ref,
                                                      0.0, 1e9, thermal, frame, near_ref);
        ASSERT_EQ(n, n_ref) << call;
        with_candidates += n > 0;
        ASSERT_EQ(m, m_ref) << call;
        ASSERT_EQ(p.Ghi, p_ref.Ghi) << call;
        ASSERT_EQ(si.crystal.NearestSite.position, reference.NearestSite.position) << call;
        ASSERT_EQ(si.crystal.NearestSite.occupant, reference.NearestSite.occupant) << call;
        auto c = cand.begin();
        for (const Particle& r : cand_ref) {
            ASSERT_EQ(c->site.position, r.site.position) << call;
            ASSERT_EQ(c->Org, r.Org) << call;
            ++c;
        }
        ASSERT_EQ(near.Count(), near_ref.Count()) << call;
        auto v = near.begin();
        for (const Vector3& r : near_ref) ASSERT_EQ(*v++, r) << call;
    }
    EXPECT_EQ(rng, rng_ref);
    EXPECT_GT(with_candidates, 100);  // both branches are exercised
    if (GetParam() < 3) {
        EXPECT_LT(with_candidates, 1900);
    }
}
INSTANTIATE_TEST_SUITE_P(InteractionRadius, FindPartnersOnSilicon, ::testing::Values(2.7155, 5.5));

// Both queries on a lattice that does not vibrate (the same positions): the
// faithful one on `si.crystal`, the fast one on its copy, each with its
// generator, and the generator that places the particles.
struct StillLatticeQueries {
    DiamondSilicon si;
    const ThermalTable thermal = BoronInSiliconVibrating(-1.0);  // vibration off
    const Matrix3 frame = DepthAlongMinusZ();
    Crystal fast = Built(si);
    Ranmar rng, walk;
    FastRandom fast_rng;

    StillLatticeQueries(int walk_seed1, int walk_seed2) {
        rng.Init(1234, 5678);
        walk.Init(walk_seed1, walk_seed2);
    }
    static const Crystal& Built(DiamondSilicon& lattice) {
        lattice.BuildAll();
        return lattice.crystal;
    }
};

// The fast engine's query.  Without vibration it has nothing to draw, and
// must find exactly what the faithful one finds; with vibration each site
// must become a candidate or a nearby atom as often as there, which fails
// when a site that can matter is left undrawn.
TEST(FindPartnersFast, SameGeometryWithoutVibration) {
    StillLatticeQueries q(42, 4242);
    auto& [si, thermal, frame, fast, rng, walk, fast_rng] = q;
    List<Particle> cand, cand_fast;
    List<Vector3> near, near_fast;
    int free_flights = 0;
    for (int call = 0; call < 3000; ++call) {
        Particle p = PlacedAtRandom(walk, 8.0);
        Particle p_fast = p;
        cand.Clear();
        cand_fast.Clear();
        double m = 0, m_fast = 0;
        const int n = si.crystal.FindPartners(cand, p, m, rng, 0.0, 1e9, thermal, frame, near);
        const int n_fast = fast.FindPartnersFast(cand_fast, p_fast, m_fast, fast_rng, 0.0, 1e9,
                                                 thermal, frame, near_fast);
        ASSERT_EQ(n_fast, n) << call;
        free_flights += n == 0;
        ASSERT_EQ(m_fast, m) << call;
        ASSERT_EQ(p_fast.Ghi, p.Ghi) << call;
        auto c = cand_fast.begin();
        for (const Particle& r : cand) {
            ASSERT_EQ(c->site.position, r.site.position) << call;
            ++c;
        }
        ASSERT_EQ(near_fast.Count(), near.Count()) << call;
        auto v = near_fast.begin();
        for (const Vector3& r : near) ASSERT_EQ(*v++, r) << call;
    }
    EXPECT_GT(free_flights, 100);  // the free flight's second pass is exercised
}

// Listing only the nearby atoms within the potential's reach of the ray
// ahead changes no potential energy along any path the particle can take:
// the losses of paths of every length, near a partner, are the same to the
// last bit with either list.
TEST(FindPartnersFast, NearbyAtomsBeyondThePotentialsReachAreLeftOut) {
    StillLatticeQueries q(7, 77);
    auto& [si, thermal, frame, fast, rng, walk, fast_rng] = q;
    const double reach = EDT::PotentialReach(5);
    EXPECT_NEAR(reach, 5.0 * 0.4683766 / (2.0 * std::pow(5.0, 0.23)), 1e-12);
    const EDT no_table;  // a density of 1e-10 everywhere: the potential alone varies
    auto stopping = [](double v, double, double) { return v; };
    List<Particle> cand;
    List<Vector3> near, near_fast;
    int fewer = 0;
    for (int call = 0; call < 500; ++call) {
        Particle p = PlacedAtRandom(walk, 3.0);
        Particle p_fast = p;
        double m = 0;
        cand.Clear();
        si.crystal.FindPartners(cand, p, m, rng, -1e9, 1e9, thermal, frame, near);
        cand.Clear();
        fast.FindPartnersFast(cand, p_fast, m, fast_rng, -1e9, 1e9, thermal, frame, near_fast, reach);
        fewer += near_fast.Count() < near.Count();
        for (const double length : {0.3, 1.0, 2.5, 6.0}) {
            const double all = no_table.PathElectronicLossWith(stopping, 5.0, 11.0, p.Abs, p.Dir, 2000.0,
                                                               1500.0, length, 14, near);
            const double listed = no_table.PathElectronicLossWith(stopping, 5.0, 11.0, p.Abs, p.Dir, 2000.0,
                                                                  1500.0, length, 14, near_fast);
            ASSERT_EQ(listed, all) << call << ", path " << length << " A";
        }
    }
    EXPECT_GT(fewer, 400);  // most queries do leave atoms out
}

// The fast query keeps the sites as arrays; a crystal assigned from another
// must query that other's sites, however the two were used before.
TEST(FindPartnersFast, AnAssignedCrystalQueriesItsNewSites) {
    DiamondSilicon si;
    si.BuildAll();
    const ThermalTable thermal = BoronInSiliconVibrating(300.0);
    const Matrix3 frame = DepthAlongMinusZ();
    Matrix3 turn;
    turn.SetRow(0, {0, 1, 0});
    turn.SetRow(1, {-1, 0, 0});
    turn.SetRow(2, {0, 0, 1});
    auto query = [&](Crystal& crystal, std::uint64_t seed) {
        FastRandom rng;
        rng.Seed(seed);
        Ranmar walk;
        walk.Init(5, 55);
        std::vector<Vector3> found;
        List<Particle> cand;
        List<Vector3> near;
        for (int call = 0; call < 200; ++call) {
            Particle p = PlacedAtRandom(walk, 1.0);
            cand.Clear();
            double m = 0;
            crystal.FindPartnersFast(cand, p, m, rng, 0.0, 1e9, thermal, frame, near);
            for (const Particle& c : cand) found.push_back(c.Org);
        }
        return found;
    };
    Crystal a = si.crystal;
    Crystal b = a;        // b is taken from a ...
    query(a, 1);          // ... a builds its arrays ...
    a.RotateSites(turn);  // ... and turns its sites
    query(a, 2);
    a = b;  // a holds the unturned sites again
    Crystal fresh = si.crystal;
    EXPECT_EQ(query(a, 3), query(fresh, 3));
}

TEST(FindPartnersFast, SitesChosenAsOftenAsByTheFaithfulQuery) {
    DiamondSilicon si;
    si.BuildAll();
    ThermalTable thermal = BoronInSiliconVibrating(300.0);
    // Three times the room-temperature vibration, and every quantile the
    // largest one: each displacement is as long as the bound allows, so a
    // site just inside the bound is a candidate one time in a few, and one
    // left undrawn is missed.
    for (int i = 1; i <= 2; ++i) thermal[static_cast<std::size_t>(kThermalAmplitudeOffset + i)] *= 3.0;
    for (int i = 0; i < kNormalQuantiles; ++i)
        thermal[static_cast<std::size_t>(i)] = thermal[kNormalQuantiles - 1];
    const Matrix3 frame = DepthAlongMinusZ();
    Crystal fast = si.crystal;
    Ranmar rng;
    rng.Init(1234, 5678);
    FastRandom fast_rng;
    fast_rng.Seed(99);

    struct Start {
        Vector3 position, dir;
        double ghi;
    };
    const Start starts[] = {{{0.3, 0.2, -0.4}, Normalized({1.0, 0.2, 0.1}), 0.1},
                            {{1.1, -0.7, 0.5}, Normalized({-0.3, 1.0, 0.4}), 1.5}};
    constexpr int kCalls = 4000;
    for (const Start& start : starts) {
        // Per equilibrium position: how often it was a candidate, and the
        // number of nearby atoms and the free path summed over the calls.
        std::map<std::tuple<double, double, double>, int> chosen, chosen_fast;
        double near_sum = 0, near_sum_fast = 0, candidates = 0, candidates_fast = 0;
        List<Particle> cand;
        List<Vector3> near;
        for (int engine = 0; engine < 2; ++engine) {
            for (int call = 0; call < kCalls; ++call) {
                Particle p = MovingAlongX();
                p.site.position = start.position;
                p.Abs = start.position + Vector3(50.0, 0.0, 0.0);
                p.Dir = start.dir;
                p.Ghi = start.ghi;
                cand.Clear();
                double m = 0;
                const int n = engine == 0
                                  ? si.crystal.FindPartners(cand, p, m, rng, 0.0, 1e9, thermal, frame, near)
                                  : fast.FindPartnersFast(cand, p, m, fast_rng, 0.0, 1e9, thermal, frame, near);
                (engine == 0 ? candidates : candidates_fast) += n;
                (engine == 0 ? near_sum : near_sum_fast) += near.Count();
                for (const Particle& c : cand)
                    ++(engine == 0 ? chosen : chosen_fast)[{c.Org.x, c.Org.y, c.Org.z}];
            }
        }
        EXPECT_NEAR(near_sum_fast / kCalls, near_sum / kCalls, 0.05 * near_sum / kCalls);
        EXPECT_NEAR(candidates_fast / kCalls, candidates / kCalls, 0.05 * candidates / kCalls);
        for (const auto& [site, count] : chosen) {
            const double q = static_cast<double>(count) / kCalls;
            const double sd = std::sqrt(q * (1.0 - q) / kCalls) * std::sqrt(2.0);
            const auto found = chosen_fast.find(site);
            const double q_fast = found == chosen_fast.end() ? 0.0 : static_cast<double>(found->second) / kCalls;
            EXPECT_NEAR(q_fast, q, 5.0 * sd + 2.0 / kCalls)
                << "site (" << std::get<0>(site) << ", " << std::get<1>(site) << ", "
                << std::get<2>(site) << ")";
        }
        for (const auto& [site, count] : chosen_fast)
            EXPECT_TRUE(chosen.count(site) > 0 || count < 10) << "a site the faithful query never chose";
    }
}

}  // namespace
}  // namespace quarnix
