#include "target/Crystal.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "target/LayerRecord.h"
#include "target/SiteClasses.h"
#include "util/Constants.h"
#include "util/Error.h"

namespace quarnix {

namespace {

/// Degrees to radians as the cell geometry converts them.
constexpr double kDegreeToRadian = 0.017453292519943295;
/// Half the body diagonal of a unit cube, √3/2: the cutoff of a
/// neighbourhood reaches that many cell edges plus the interaction radius.
constexpr double kHalfCubeDiagonal = 0.8660254037844386;
/// `rand` values below this give a negative displacement component.
constexpr std::int32_t kSignThreshold = 1073741823;

/// Brings a fractional coordinate into [-0.5, 0.5): first into (-1, 1), then
/// a value at or beyond one half is moved down (or up) by one cell.
double FoldIntoCell(double x) {
    const double within = std::fmod(x, 1.0);
    return within - std::trunc(2.0 * within);
}

/// Sites handled per chunk by `FindPartners`.
constexpr int kSiteChunk = 128;

/// A site of the current chunk after its draws.
struct DrawnSite {
    const Site* site;
    Vector3 displaced;  ///< thermally displaced position, relative to the cell, Å
    double r2;          ///< squared distance from the particle, Å²
    double proj;        ///< distance along the particle's direction, Å
    std::uint8_t occupant;
};

/// `value` with its sign bit flipped when `negate` is set: exactly `value`
/// times -1.0, without a branch (the signs are random, so a branch would be
/// mispredicted half the time).
inline double NegatedIf(double value, bool negate) {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) ^
                                 (static_cast<std::uint64_t>(negate) << 63));
}

/// Zero when below the geometric tolerance in magnitude.
double ZeroBelowTolerance(double value) {
    return std::fabs(value) < kGeometricTolerance ? 0.0 : value;
}

/// The lattice points a basis type adds to the primitive one, in the order
/// they are appended to the block.
struct Translations {
    int count;
    Vector3 shift[3];
};

Translations ExtraLatticePoints(int basis_type) {
    switch (static_cast<BasisType>(basis_type)) {
        case BasisType::BodyCentered:
            return {1, {{0.5, 0.5, 0.5}}};
        case BasisType::AEndCentered:
            return {1, {{0.5, 0.5, 0.0}}};
        case BasisType::BEndCentered:
            return {1, {{0.0, 0.5, 0.5}}};
        case BasisType::CEndCentered:
            return {1, {{0.5, 0.0, 0.5}}};
        case BasisType::FaceCentered:
            return {3, {{0.5, 0.5, 0.0}, {0.0, 0.5, 0.5}, {0.5, 0.0, 0.5}}};
        default:
            return {0, {}};
    }
}

}  // namespace

Crystal::Crystal(double block_factor, double interaction_radius, double default_free_path,
                 double simultaneous_distance)
    : blockFactor_(block_factor),
      interactionRadius_(interaction_radius),
      defaultFreePath_(default_free_path),
      simultaneousDistance_(simultaneous_distance),
      candidateRadius2_(interaction_radius * interaction_radius),
      siteRadius2_(interaction_radius * interaction_radius) {
    NearestSite = Site();
    NearestSite.occupancy = 1.0;
}

double Crystal::MeanAtomicRadius() const { return std::sqrt(meanAtomicRadius2_); }

int Crystal::MakeIt1(const Vector3& position, int basis_type, int element1, int element2,
                     double fraction1) {
    const std::int32_t index = ++basisCounter_;
    if (index >= kMaxBasisAtoms)
        Fatal(ExitStatus::TooManyBasisAtoms,
              "# Error: Crystal::MakeIt1, Maximum number of lattice sites reached " +
                  std::to_string(index) + " " + std::to_string(kMaxBasisAtoms) + "\n");

    // Cells on each side of the origin: 3 for the block factor 1.5.
    const auto t =
        static_cast<std::int32_t>(std::floor(2.0 + 2.0 * (0.5 + blockFactor_))) / 2;
    halfExtents_ = {t, t, t};

    // Fold into the cell around the origin; the third axis is mirrored.
    const double x = FoldIntoCell(position.x);
    const double y = FoldIntoCell(position.y);
    const double z = -FoldIntoCell(position.z);

    const Translations extra = ExtraLatticePoints(basis_type);
    auto add = [&](double sx, double sy, double sz) {
        SiteList.Add(Site(element1, index, sx, sy, sz, element2, fraction1));
        fast_.valid = false;
    };
    for (int i = -t; i < t; ++i) {
        for (int j = -t; j < t; ++j) {
            for (int k = -t; k < t; ++k) {
                add(x + k, y + j, z - i);
                for (int n = 0; n < extra.count; ++n) {
                    const Vector3& s = extra.shift[n];
                    add(x + k + s.x, y + j + s.y, z - i - s.z);
                }
            }
        }
    }
    return SiteList.Count();
}

int Crystal::BuildCell(const Vector3& lattice, const Vector3& angles) {
    const double a = lattice.x, b = lattice.y, c = lattice.z;
    const double cos_alpha = std::cos(angles.x * kDegreeToRadian);
    const double cos_beta = std::cos(angles.y * kDegreeToRadian);
    const double cos_gamma = std::cos(angles.z * kDegreeToRadian);
    const double sin_gamma = std::sin(angles.z * kDegreeToRadian);

    // Fractional to Cartesian: a along x, b in the xy plane at γ from a, c at
    // α from b and β from a (International Tables for Crystallography,
    // Vol. B, 2001, section 1.1.1).
    const double u = (cos_alpha - cos_beta * cos_gamma) / sin_gamma;
    Matrix3 m;
    m.m[0] = a;
    m.m[1] = b * cos_gamma;
    m.m[2] = c * cos_beta;
    m.m[3] = 0.0;
    m.m[4] = b * sin_gamma;
    m.m[5] = c * u;
    m.m[6] = 0.0;
    m.m[7] = 0.0;
    m.m[8] = c * std::sqrt(1.0 - cos_beta * cos_beta - u * u);
    for (double& entry : m.m) entry = ZeroBelowTolerance(entry);
    cellMatrix_ = m;
    cellLattice_ = lattice;

    CellVolume = a * b * c *
                 std::sqrt(1.0 - cos_alpha * cos_alpha - cos_beta * cos_beta -
                           cos_gamma * cos_gamma + 2.0 * cos_alpha * cos_beta * cos_gamma);

    // Sites per unit cell; a layer without basis atoms has none.
    const std::int32_t t = halfExtents_[0];
    const std::int32_t cells = 8 * t * t * t;
    const std::int32_t per_cell = cells > 0 ? SiteList.Count() / cells : 0;
    if (per_cell > 0) {
        // Radius of the sphere of the volume one atom fills.
        const double r = std::pow(0.75 * CellVolume / (kPi * per_cell), 1.0 / 3.0);
        meanAtomicRadius2_ = r * r;
    } else {
        meanAtomicRadius2_ = 0.0;
    }
    TheoreticalDensity = per_cell / CellVolume * 1e24;  // Å⁻³ to cm⁻³

    for (Site& site : SiteList) {
        const Vector3 p = cellMatrix_.Apply(site.position);
        site.position = {ZeroBelowTolerance(p.x), ZeroBelowTolerance(p.y), ZeroBelowTolerance(p.z)};
    }
    fast_.valid = false;

    // MakeNeighbors numbers the basis atoms again from the first.
    basisCounter_ = -1;
    return SiteList.Count();
}

int Crystal::MakeNeighbors(const Vector3& position) {
    const std::int32_t index = ++basisCounter_;
    if (index >= kMaxBasisAtoms)
        Fatal(ExitStatus::TooManyBasisAtoms,
              "# Error: Crystal::MakeNeighbors, Maximum number of lattice sites reached\n");

    // Reference point: the basis atom's site in the block, that is its
    // fractional position (third axis mirrored) through the cell matrix.  For
    // right-angled cells the matrix is diagonal and this is exactly
    // (x a, y b, -z c); for oblique cells it is the Cartesian position of the
    // atom, so that every neighbourhood is centred on its own atom.
    const Vector3 q = cellMatrix_.Apply({position.x, position.y, -position.z});

    const double longest = std::max({cellLattice_.x, cellLattice_.y, cellLattice_.z});
    const double cutoff = longest * kHalfCubeDiagonal + interactionRadius_;

    List<Site>& neighbours = NeighbourList[static_cast<std::size_t>(index)];
    for (const Site& site : SiteList) {
        const Vector3 d = site.position - q;
        if (Length(d) < cutoff) {
            Site offset = site;
            offset.position = d;
            neighbours.Add(offset);
        }
    }
    // Nearest first; equal distances keep their block order.
    neighbours.Sort([](const Site& s) { return Length(s.position); }, 1);
    return neighbours.Count();
}

void Crystal::SetParameters(double block_factor, double interaction_radius, const Vector3& lattice,
                            double default_free_path, double simultaneous_distance) {
    latticeParameters_ = lattice == kNullVector
                             ? Vector3{kDefaultLatticeParameter, kDefaultLatticeParameter,
                                       kDefaultLatticeParameter}
                             : lattice;
    blockFactor_ = block_factor;
    interactionRadius_ = interaction_radius;
    defaultFreePath_ = default_free_path;
    simultaneousDistance_ = simultaneous_distance;
    candidateRadius2_ = interaction_radius * interaction_radius;
    siteRadius2_ = interaction_radius * interaction_radius;
    SiteList.CopyFrom(NeighbourList[0]);
    fast_.valid = false;
}

int Crystal::ShowToXMol(const std::string& file_name, const List<AtomRecord>& atoms,
                        const Matrix3& target_frame) const {
    std::ofstream file(file_name);
    if (!file.is_open())
        Fatal(ExitStatus::CannotOpen,
              "# Error: Crystal::ShowToXMol, Can not open the file " + file_name + "\n");

    // Symbols by atom index (1-based); an index outside the list has none.
    std::array<const char*, 256> symbols;
    symbols.fill("");
    int index = 1;
    for (const AtomRecord& atom : atoms) {
        if (index >= static_cast<int>(symbols.size())) break;
        symbols[static_cast<std::size_t>(index++)] = atom.Symbol();
    }

    file << SiteList.Count() << "\n\n";
    int written = 0;
    for (const Site& site : SiteList) {
        file << symbols[site.occupant];
        PrintXMolCoordinates(file, site, target_frame);
        ++written;
    }
    return written;
}

void Crystal::RefreshSiteArrays() {
    fast_.x.clear();
    fast_.y.clear();
    fast_.z.clear();
    fast_.sites.clear();
    for (const Site& site : SiteList) {
        fast_.x.push_back(site.position.x);
        fast_.y.push_back(site.position.y);
        fast_.z.push_back(site.position.z);
        fast_.sites.push_back(&site);
    }
    const std::size_t count = fast_.sites.size();
    // The classification runs over whole steps of four sites: the arrays are
    // padded with positions of NaN, which belong to no class.
    const std::size_t padded = (count + kSitesPerClassStep - 1) / kSitesPerClassStep * kSitesPerClassStep;
    const std::size_t words = (count + kSitesPerClassWord - 1) / kSitesPerClassWord;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    fast_.x.resize(padded, nan);
    fast_.y.resize(padded, nan);
    fast_.z.resize(padded, nan);
    fast_.draw_now.resize(words);
    fast_.ahead_only.resize(words);
    fast_.valid = true;
}

int Crystal::RotateSites(const Matrix3& rotation) {
    auto original = NeighbourList[0].begin();
    const auto original_end = NeighbourList[0].end();
    for (auto site = SiteList.begin(); site != SiteList.end() && original != original_end;
         ++site, ++original)
        site->position = rotation.Apply(original->position);
    fast_.valid = false;
    return SiteList.Count();
}

int Crystal::ResetSites() {
    auto original = NeighbourList[0].begin();
    const auto original_end = NeighbourList[0].end();
    for (auto site = SiteList.begin(); site != SiteList.end() && original != original_end;
         ++site, ++original)
        site->position = original->position;
    fast_.valid = false;
    return SiteList.Count();
}

/// What the scan of the sites has found so far.
struct Crystal::PartnerScan {
    double min_p2 = kNoSiteYet;          ///< closest pass of a site out of reach, Å²
    double min_proj = kNoSiteYet;        ///< projection of the nearest candidate, Å
    double p2_at_min_proj = kNoSiteYet;  ///< its squared impact parameter, Å²
    double proj_limit = kNoSiteYet;      ///< projection window of the candidates, Å
    double free_proj = kNoSiteYet;       ///< projection of the closest pass out of reach, Å
    Site nearest;                        ///< the site of that closest pass

    PartnerScan() { nearest.occupancy = 1.0; }
};

inline void Crystal::ConsiderSite(PartnerScan& scan, const Site& site, std::uint8_t occupant,
                                  const Vector3& displaced, double r2, double proj,
                                  const Vector3& origin, double front_depth, double back_depth,
                                  const Matrix3& target_frame, List<Particle>& candidates) {
    // The projection window first (the sites behind are already out).
    if (proj > scan.proj_limit) return;
    const double p2 = r2 - proj * proj;

    if (p2 >= siteRadius2_) {
        // Out of reach: remember the site that passes closest to the path.
        if (p2 < scan.min_p2) {
            scan.min_p2 = p2;
            scan.free_proj = proj;
            scan.nearest = site;
            scan.nearest.occupant = occupant;
            scan.nearest.position = displaced;
        }
        return;
    }

    // Within reach, but only inside the target.
    const double depth = target_frame.Depth(displaced + origin);
    if (depth < front_depth || depth > back_depth) return;

    Particle atom;
    atom.site = site;
    atom.site.occupant = occupant;
    atom.site.position = displaced;
    atom.Org = site.position;  // the equilibrium position
    atom.Dir = kUnitX;
    atom.Energy = 0.0;
    atom.Ghi = 0.1;
    atom.status = ParticleStatus::LatticeAtom;
    atom.weight = 1.0;
    if (proj < scan.min_proj) {
        scan.min_proj = proj;
        scan.p2_at_min_proj = p2;
        scan.proj_limit = proj + simultaneousDistance_;
        NearestSite = atom.site;
    }
    candidates.Add(atom);
}

int Crystal::FinishScan(PartnerScan& scan, List<Particle>& candidates, Particle& particle,
                        double& min_impact2) {
    const Vector3 cell_position = particle.site.position;
    const Vector3 dir = particle.Dir;
    double min_p2 = scan.min_p2;
    if (candidates.Count() > 0) {
        // 3. Keep the nearest candidate and those hit together with it.
        min_p2 = scan.p2_at_min_proj;
        Particle* candidate = candidates.First();
        while (candidate != nullptr) {
            Particle* next = candidates.Next();
            const Vector3 d = candidate->site.position - cell_position;
            const double proj = Dot(d, dir);
            const double p2 = Dot(d, d) - proj * proj;
            if (proj > scan.min_proj) {
                const double behind = proj - scan.min_proj;
                const double v = candidateRadius2_ - behind * behind;
                if (proj > scan.proj_limit || p2 > v || scan.p2_at_min_proj > v) {
                    candidates.Remove(candidate);
                    candidate = next;
                    continue;
                }
            }
            min_p2 = std::min(min_p2, p2);
            candidate = next;
        }
    } else {
        // 4. A free flight up to the closest passing site.
        particle.Ghi = scan.free_proj == kNoSiteYet ? defaultFreePath_ : scan.free_proj;
        NearestSite = scan.nearest;
    }

    min_impact2 = min_p2;
    return candidates.Count();
}

int Crystal::FindPartners(List<Particle>& candidates, Particle& particle, double& min_impact2,
                          Ranmar& rng, double front_depth, double back_depth,
                          const ThermalTable& thermal, const Matrix3& target_frame,
                          List<Vector3>& nearby_atoms) {
    // 1. Start values.
    PartnerScan scan;
    const double low = particle.Ghi + kGeometricTolerance;
    nearby_atoms.Clear();

    const Vector3 cell_position = particle.site.position;
    const Vector3 dir = particle.Dir;
    const Vector3 origin = particle.Abs - cell_position;  // absolute position of the local origin
    const double* quantiles = thermal.data();
    // The sign source is worked on as a local copy, written back at the end:
    // the compiler can then keep its state in registers instead of reloading
    // it after every store into the lists.  The uniform deviates of a chunk
    // of sites are drawn in one go, four per site in site order.
    LibcRandom signs = SignSource();

    // 2. Every site gets its occupant and thermal displacement.  The sites
    //    are taken in chunks: first all draws and distances of a chunk,
    //    without branches, noting which sites lie near the particle and which
    //    ahead of its exclusion distance (about half of them, in no
    //    predictable pattern); then, in site order, the rest of the test for
    //    the sites ahead.  Every value and every list comes out as a single
    //    pass in site order would give them; the chunking only keeps the
    //    random outcomes from stalling the processor on mispredicted branches.
    std::array<DrawnSite, kSiteChunk> drawn;
    std::array<std::uint8_t, kSiteChunk> ahead;
    std::array<std::uint8_t, kSiteChunk> near;
    const List<Site>& sites = SiteList;
    auto next_site = sites.begin();
    const auto sites_end = sites.end();
    int sites_left = sites.Count();
    std::array<double, 4 * kSiteChunk> deviates;
    while (next_site != sites_end) {
        int count = 0, ahead_count = 0, near_count = 0;
        const int chunk = sites_left < kSiteChunk ? sites_left : kSiteChunk;
        rng.Fill(deviates.data(), 4 * chunk);
        sites_left -= chunk;
        for (; next_site != sites_end && count < chunk; ++next_site, ++count) {
            const double* u = deviates.data() + 4 * count;
            const Site& site = *next_site;
            DrawnSite& out = drawn[static_cast<std::size_t>(count)];
            const double u1 = u[0];  // draw: occupant of the site
            const std::uint8_t occupant = u1 < site.occupancy ? site.native : site.alternative;

            // One Gaussian quantile times the amplitude per axis, each with a
            // random sign.
            const double sigma =
                thermal[static_cast<std::size_t>(kThermalAmplitudeOffset + occupant)];
            const double u2 = u[1];  // draw: x displacement
            const double dx = NegatedIf(sigma * quantiles[static_cast<int>(2048.0 * u2)],
                                        signs.Next() < kSignThreshold);  // sign: x
            const double u3 = u[2];  // draw: y displacement
            const double dy = NegatedIf(sigma * quantiles[static_cast<int>(2048.0 * u3)],
                                        signs.Next() < kSignThreshold);  // sign: y
            const double u4 = u[3];  // draw: z displacement
            const double dz = NegatedIf(sigma * quantiles[static_cast<int>(2048.0 * u4)],
                                        signs.Next() < kSignThreshold);  // sign: z

            out.site = &site;
            out.occupant = occupant;
            out.displaced = {site.position.x + dx, site.position.y + dy, site.position.z + dz};
            const Vector3 d = out.displaced - cell_position;
            out.r2 = Dot(d, d);
            out.proj = Dot(d, dir);
            // |d| <= 3 exactly when |d|² <= 9: the square root is correctly
            // rounded and 3 and 9 are exact.
            near[static_cast<std::size_t>(near_count)] = static_cast<std::uint8_t>(count);
            near_count += out.r2 <= kNearbyAtomDistance * kNearbyAtomDistance;
            ahead[static_cast<std::size_t>(ahead_count)] = static_cast<std::uint8_t>(count);
            ahead_count += !(out.proj <= low);
        }

        for (int k = 0; k < near_count; ++k)
            nearby_atoms.Add(drawn[near[static_cast<std::size_t>(k)]].displaced + origin);

        for (int k = 0; k < ahead_count; ++k) {
            const DrawnSite& s = drawn[ahead[static_cast<std::size_t>(k)]];
            ConsiderSite(scan, *s.site, s.occupant, s.displaced, s.r2, s.proj, origin, front_depth,
                         back_depth, target_frame, candidates);
        }
    }

    SignSource() = signs;
    return FinishScan(scan, candidates, particle, min_impact2);
}

int Crystal::FindPartnersFast(List<Particle>& candidates, Particle& particle,
                              double& min_impact2, FastRandom& rng, double front_depth,
                              double back_depth, const ThermalTable& thermal,
                              const Matrix3& target_frame, List<Vector3>& nearby_atoms,
                              double potential_reach) {
    PartnerScan scan;
    const double low = particle.Ghi + kGeometricTolerance;
    nearby_atoms.Clear();

    const Vector3 cell_position = particle.site.position;
    const Vector3 dir = particle.Dir;
    const Vector3 origin = particle.Abs - cell_position;
    const double* quantiles = thermal.data();

    // No displacement is longer than the largest amplitude times the largest
    // quantile on every axis.  A site whose equilibrium position lies farther
    // than that from the cylinder of reach ahead of the particle, and from
    // the region where a nearby atom adds to the path's potential (within
    // the potential's reach of the ray ahead, inside 3 Å), matters neither
    // as a candidate nor as a nearby atom, and needs no draw; only the
    // closest pass out of reach, which a free flight asks for, may lie among
    // such sites.
    double largest_amplitude = 0.0;
    for (int i = 1; i <= kMaxAtoms; ++i)
        largest_amplitude =
            std::max(largest_amplitude, std::fabs(thermal[static_cast<std::size_t>(kThermalAmplitudeOffset + i)]));
    const double largest_quantile = std::fabs(quantiles[kNormalQuantiles - 1]);
    const double slack = 1.7320508075688772 * largest_amplitude * largest_quantile + 1e-9;
    const double near_bound = (kNearbyAtomDistance + slack) * (kNearbyAtomDistance + slack);
    // Nearby atoms that matter: within the potential's reach of the ray
    // ahead (the sphere around the particle included).
    const double ray = std::min(potential_reach, kNearbyAtomDistance) + slack;
    const double ray_bound = potential_reach >= kNearbyAtomDistance ? HUGE_VAL : ray * ray;
    const double behind_bound = potential_reach >= kNearbyAtomDistance ? -HUGE_VAL : -ray;
    const double reach = std::sqrt(siteRadius2_) + slack;
    const double reach_bound = reach * reach;
    const double ahead_bound = low - slack;

    // A site's occupant and displacement from one 64-bit draw (24 bits for
    // the occupant, then three times eleven bits for the quantile and one for
    // the sign), then the tests of the faithful query: a nearby atom within
    // 3 Å, and a candidate or the closest pass among the sites ahead.
    auto draw_and_test = [&](const Site& site) {
        const std::uint64_t bits = rng.Next();
        const double u1 = static_cast<double>(bits >> 40) * 0x1.0p-24;
        const std::uint8_t occupant = u1 < site.occupancy ? site.native : site.alternative;
        const double sigma = thermal[static_cast<std::size_t>(kThermalAmplitudeOffset + occupant)];
        auto component = [&](int shift) {
            const auto index = static_cast<int>((bits >> (shift + 1)) & 2047u);
            return NegatedIf(sigma * quantiles[index], ((bits >> shift) & 1u) != 0);
        };
        const Vector3 displaced{site.position.x + component(0), site.position.y + component(12),
                                site.position.z + component(24)};
        const Vector3 d = displaced - cell_position;
        const double r2 = Dot(d, d);
        const double proj = Dot(d, dir);
        if (r2 <= kNearbyAtomDistance * kNearbyAtomDistance) nearby_atoms.Add(displaced + origin);
        if (proj > low)
            ConsiderSite(scan, site, occupant, displaced, r2, proj, origin, front_depth, back_depth,
                         target_frame, candidates);
    };

    // The equilibrium positions as plain arrays, rebuilt when the sites have
    // moved or this crystal is a copy of another; then one pass without
    // branches sorts the sites into those to draw now and those ahead that
    // only a free flight would need, and each set is drawn in site order.
    if (!fast_.valid) RefreshSiteArrays();
    const SiteClassBounds bounds{cell_position, dir,      near_bound,  ray_bound,
                                 behind_bound,  ahead_bound, reach_bound};
    const std::size_t words = fast_.draw_now.size();
    ClassifySites(fast_.x.data(), fast_.y.data(), fast_.z.data(), fast_.x.size(), bounds,
                  fast_.draw_now.data(), fast_.ahead_only.data());
    for (int pass = 0; pass < 2; ++pass) {
        // The second pass only for a free flight: the sites passed over may
        // hold the closest pass (none of them can add to a path's potential
        // as a nearby atom).
        if (pass == 1 && candidates.Count() != 0) break;
        const std::uint64_t* marks = pass == 0 ? fast_.draw_now.data() : fast_.ahead_only.data();
        for (std::size_t w = 0; w < words; ++w) {
            for (std::uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
                const std::size_t i = w * kSitesPerClassWord + static_cast<std::size_t>(std::countr_zero(bits));
                draw_and_test(*fast_.sites[i]);
            }
        }
    }
    return FinishScan(scan, candidates, particle, min_impact2);
}

void LibcRandom::Seed(std::uint32_t seed) {
    // glibc's srandom_r for TYPE_3: a Lehmer sequence (multiplier 16807,
    // modulus 2^31 - 1, Schrage's factorisation) fills the table, then 310
    // values are discarded.
    if (seed == 0) seed = 1;
    std::int32_t word = static_cast<std::int32_t>(seed);
    table_[0] = static_cast<std::uint32_t>(word);
    for (int i = 1; i < kDegree; ++i) {
        const std::int64_t hi = word / 127773;
        const std::int64_t lo = word % 127773;
        std::int64_t next = 16807 * lo - 2836 * hi;
        if (next < 0) next += 2147483647;
        word = static_cast<std::int32_t>(next);
        table_[i] = static_cast<std::uint32_t>(word);
    }
    front_ = kSeparation;
    rear_ = 0;
    for (int i = 0; i < 10 * kDegree; ++i) Next();
}

LibcRandom& SignSource() {
    static LibcRandom source;
    return source;
}

}  // namespace quarnix
