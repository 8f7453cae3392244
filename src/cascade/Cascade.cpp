#include "cascade/Cascade.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>

#include "cascade/BeamSampling.h"
#include "driver/Simulation.h"
#include "util/Error.h"

namespace quarnix {

namespace {

/// Distance from a site to a point; the key of the nearest-site search.
struct DistanceTo {
    Vector3 point;
    double operator()(const Site& site) const { return Length(site.position - point); }
};

/// A polycrystalline grain: the layer's lattice in an orientation drawn
/// uniformly over all rotations, placed at a uniformly drawn offset from the
/// particle, and kept until the particle leaves the layer or the ion ends,
/// or, with a grain size, for a path drawn from the exponential distribution
/// of that mean.  Neither the orientation nor the placement depends on the
/// wafer frame, the beam or the particle's position in the previous grain.
void OrientGrain(Simulation& sim, Particle& particle) {
    RandomRotation(sim.rng, sim.LayerRotation);
    const Vector3& cell = sim.Engine.cell;
    const double ux = sim.rng.Uniform();
    const double uy = sim.rng.Uniform();
    const double uz = sim.rng.Uniform();
    const Vector3 in_lattice{(ux - 0.5) * cell.x, (uy - 0.5) * cell.y, (uz - 0.5) * cell.z};
    particle.site.position = sim.LayerRotation.Apply(in_lattice);
    *sim.CascadeStack.First() = particle;
    sim.CurrentCrystal.RotateSites(sim.LayerRotation);
    sim.Engine.SetGrain(sim.LayerRotation);
    ++sim.RotationCount;
    const double grain = sim.CurrentLayer.grainSize;
    sim.GrainPathLeft = grain > 0.0 ? -grain * std::log(1.0 - sim.rng.Uniform()) : HUGE_VAL;
}

bool IsLayerType(const LayerRecord& layer, LayerType type) {
    return layer.layerType == static_cast<std::int32_t>(type);
}

/// Moves the head of the stack, with status `status`, to the finished list.
void AbandonHead(Simulation& sim, ParticleStatus status) {
    Particle& head = *sim.CascadeStack.First();
    head.status = status;
    sim.FinishedList.Add(head);
    sim.CascadeStack.RemoveAt(1);
}

/// Steps 2 and 3 of an ion: direction, start point and energy, and one
/// particle per projectile species (a molecule's energy shared by mass).
void CreateIon(Simulation& sim) {
    Vector3 dir = sim.BeamDirection;
    ApplyDivergence(sim.rng, dir, sim.DivType, sim.Divergence);
    sim.StartPosition = SampleStartPosition(sim.rng, dir, sim.Randomize, sim.POS, sim.WinA,
                                            sim.WinB, sim.TargetFrame);
    const Vector3 cell_position = sim.Engine.Fold(sim.StartPosition);
    const double E0 =
        SampleEnergy(sim.rng, sim.ENERGY, sim.EnergySpread, sim.EnergySigma, sim.EnergyPercentage);

    Particle ion;
    ion.Abs = sim.StartPosition;
    ion.Org = sim.StartPosition;
    const double dir_length = Length(dir);
    ion.Dir = dir_length != 0.0 ? Vector3{dir.x / dir_length, dir.y / dir_length, dir.z / dir_length}
                                : dir;
    ion.Ghi = sim.GhiLimit;
    ion.lastImpact = 0.0;
    ion.status = ParticleStatus::Projectile;
    ion.weight = sim.WEffective;

    auto push = [&](int species, double energy) {
        ion.site = Site(species, 0, cell_position.x, cell_position.y, cell_position.z, 0, 1.0);
        ion.Energy = energy;
        sim.CascadeStack.InsertAt(1, ion);
        sim.IonIndex = species;
    };

    int count = 0;
    double total_mass = 0.0;
    while (count < 10 && sim.ProjectileAtoms[static_cast<std::size_t>(count)] != 0) {
        total_mass += sim.Engine.Mass(sim.ProjectileAtoms[static_cast<std::size_t>(count)]);
        ++count;
    }
    sim.ProjectileCount = count;
    sim.ProjectileMass = total_mass;
    if (count == 0) {
        const int ion_index = sim.IonIndex;
        push(ion_index, E0);
        sim.ProjectileAtoms[0] = ion_index;
        return;
    }
    for (int i = 0; i < count; ++i) {
        const int species = sim.ProjectileAtoms[static_cast<std::size_t>(i)];
        push(species, E0 * sim.Engine.Mass(species) / total_mass);
    }
}

/// Rare-event enhancement: the ion (or a split copy) is split in two of half
/// the weight when its energy falls low while it is still shallow, and each
/// time it passes the next split depth (or path).
void SplitTrajectory(Simulation& sim, Particle& current) {
    // Past the bound an ion is not split any more: a particle that is not
    // split keeps its weight, so the profile stays unbiased.
    if (sim.SplitCopies >= sim.MaxSplitCopies) return;
    const Hist& hist = sim.Histograms[current.site.occupant];
    const int n = hist.levels;
    const double depth = sim.TargetFrame.Depth(current.Abs);

    if (n > 0 && current.Energy < sim.StepPE * sim.ENERGY &&
        depth < (hist.largestDepth - hist.smallestDepth) * sim.pX + hist.smallestDepth &&
        current.energySplits > -n) {
        current.weight = current.weight * 0.5;
        current.energySplits = static_cast<std::int16_t>(current.energySplits - 1);
        *sim.CascadeStack.First() = current;
        sim.CascadeStack.InsertAt(1, current);
        ++sim.SplitCopies;
    }

    const double y = sim.REType == 0 ? depth : current.path;
    const int k = current.depthSplits;
    if (k < n && y > hist.splitDepths[static_cast<std::size_t>(k)]) {
        current.weight = current.weight * 0.5;
        current.depthSplits = static_cast<std::int16_t>(k + 1);
        *sim.CascadeStack.First() = current;
        sim.CascadeStack.InsertAt(1, current);
        ++sim.SplitCopies;
    }
}

/// An amorphous pocket of the damage grid: with the cell's amorphous fraction
/// as probability (`u` the step's draw) the particle takes this step through
/// the layer's random medium instead of the lattice.
bool InAmorphousPocket(Simulation& sim, const Particle& current, double u) {
    const Vector3 at = sim.TargetFrame.Apply(current.Abs);
    if (!(at.x >= 0.0)) return false;
    const std::optional<double> fraction = sim.Damage.AmorphousFraction(at.x, at.y, at.z);
    return fraction && u < *fraction;
}

/// Two unit vectors perpendicular to the unit vector `d` and to each other.
void PerpendicularPair(const Vector3& d, Vector3& e1, Vector3& e2) {
    const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    const Vector3 axis = ax <= ay && ax <= az ? kUnitX : (ay <= az ? Vector3{0.0, 1.0, 0.0}
                                                                   : Vector3{0.0, 0.0, 1.0});
    const Vector3 c = Cross(axis, d);
    const double length = Length(c);
    e1 = {c.x / length, c.y / length, c.z / length};
    e2 = Cross(d, e1);
}

/// One thermal displacement component of amplitude `sigma` from one uniform
/// deviate: its lower half gives a negative, its upper half a positive
/// quantile of the normal table.
double ThermalComponent(const ThermalTable& thermal, double sigma, double u) {
    const int index = static_cast<int>(u * 2.0 * kNormalQuantiles) % kNormalQuantiles;
    const double magnitude = sigma * thermal[static_cast<std::size_t>(index)];
    return u < 0.5 ? -magnitude : magnitude;
}

/// One step of the head particle through the current layer's random medium:
/// it flies the medium's free path and meets one atom at its end, at an
/// impact parameter drawn uniformly in the medium's disc, of a species drawn
/// by composition and thermally displaced like a lattice atom.  The electron
/// density of the path is read from a uniformly drawn point of the cell.  An
/// atom that would lie outside the target, or a site drawn empty, gives a
/// free flight of the same length instead.
///
/// Draws, in order: impact parameter, azimuth, site kind, occupant, three
/// thermal components, three coordinates of the density point.
void RandomMediumStep(Simulation& sim, Particle& current, double front, double back) {
    Target& engine = sim.Engine;
    const RandomMedium& medium = sim.CurrentCrystal.Medium;
    const double lambda = medium.FreePath();

    const double p = medium.MaxImpact() * std::sqrt(sim.rng.Uniform());
    const double azimuth = 2.0 * std::numbers::pi * sim.rng.Uniform();
    const MediumSite& site = medium.SiteFor(sim.rng.Uniform());
    const int occupant = sim.rng.Uniform() < site.occupancy ? site.native : site.alternative;
    const double sigma = sim.Thermal[static_cast<std::size_t>(kThermalAmplitudeOffset + occupant)];
    const double dx = ThermalComponent(sim.Thermal, sigma, sim.rng.Uniform());
    const double dy = ThermalComponent(sim.Thermal, sigma, sim.rng.Uniform());
    const double dz = ThermalComponent(sim.Thermal, sigma, sim.rng.Uniform());
    const Vector3& cell = engine.cell;
    const double px = sim.rng.Uniform();
    const double py = sim.rng.Uniform();
    const double pz = sim.rng.Uniform();
    engine.SetDensityPoint({(px - 0.5) * cell.x, (py - 0.5) * cell.y, (pz - 0.5) * cell.z});

    Vector3 e1, e2;
    PerpendicularPair(current.Dir, e1, e2);
    const Vector3 offset =
        lambda * current.Dir + (p * std::cos(azimuth)) * e1 + (p * std::sin(azimuth)) * e2;
    const Vector3 equilibrium = current.site.position + offset;
    const double depth = sim.TargetFrame.Depth(current.Abs + offset);

    sim.NearbyAtoms.Clear();
    bool collided = false;
    if (occupant != 0 && front <= depth && depth <= back) {
        const Vector3 displaced = equilibrium + Vector3{dx, dy, dz};
        Particle atom;
        atom.site = Site(occupant, site.kind, displaced.x, displaced.y, displaced.z,
                         site.alternative, site.occupancy);
        atom.site.native = site.native;
        atom.Org = equilibrium;
        atom.status = ParticleStatus::LatticeAtom;
        sim.Candidates.Add(atom);
        sim.NearbyAtoms.Add(displaced + (current.Abs - current.site.position));
        *sim.CascadeStack.First() = current;
        collided = engine.CollisionStep(sim) != -1;
    }
    if (!collided) {
        current.Ghi = lambda;
        *sim.CascadeStack.First() = current;
        engine.IncrementPosition(sim, front, back);
    }
    engine.ClearDensityPoint();
}

/// The particle entered another layer: its crystal, cell and RS0 become
/// current.  A depth inside the target that no layer holds ends the run.
void ChangeLayer(Simulation& sim, Particle& current, double depth) {
    int index = 0;
    for (const LayerRecord& layer : sim.LayerList) {
        if (layer.xMin < depth && depth < layer.xMax) {
            sim.CurrentLayer = layer;
            sim.CurrentCrystal = *sim.Stack.CrystalList.Get(index + 1);
            sim.Engine.SetCell(sim.CurrentCrystal.LatticeParameters());
            // Layers beyond the per-layer slots keep the last slot's RS0.
            const int slot = index < kMaxLayerSlots ? index : kMaxLayerSlots - 1;
            sim.RS0 = sim.RS0Layers[static_cast<std::size_t>(slot)];
            sim.LayerIndex = index;
            sim.StoppingTables.SetCurrentLayer(index, sim.RS0);
            sim.Engine.ClearGrain();
            if (IsLayerType(layer, LayerType::Polycrystalline)) OrientGrain(sim, current);
            return;
        }
        ++index;
    }
    std::ostringstream text;
    text << "MAIN.CPP: No layers found at " << sim.TargetFrame.Apply(sim.CascadeStack.First()->Abs)
         << '\n';
    Fatal(ExitStatus::NoLayerAtDepth, text.str());
}

/// One cascade step of the particle at the head of the stack.  Returns false
/// when the ion ends (follow level 1 and a recoil reached the head).
bool CascadeStep(Simulation& sim) {
    Target& engine = sim.Engine;
    const double front = sim.Stack.frontSurface;
    const double back = sim.Stack.backSurface;

    // 6. The particle of this step.
    Particle current = *sim.CascadeStack.First();
    sim.IonIndex = current.site.occupant;

    // 7. Follow level 1: only the ion and its split copies move.
    if (current.status != ParticleStatus::Projectile && sim.LevelOfSimulation == 1) {
        sim.CascadeStack.Clear();
        return false;
    }

    // 8. Rare events.
    if (current.status == ParticleStatus::Projectile) SplitTrajectory(sim, current);

    // 9, 10. One draw every step; the amorphous-pocket test.
    const double u = sim.rng.Uniform();
    const bool pocket = InAmorphousPocket(sim, current, u);

    // 11. Depth limit.
    const double depth = sim.TargetFrame.Depth(sim.CascadeStack.First()->Abs);
    if (depth > sim.MaxDepth) {
        AbandonHead(sim, ParticleStatus::IonNotFollowed);
        return true;
    }

    // 12. Layer change.
    if (front < depth && depth < back &&
        (depth < sim.CurrentLayer.xMin || depth > sim.CurrentLayer.xMax)) {
        ChangeLayer(sim, current, depth);
    }

    // 13 to 15.  Amorphous material (an amorphous layer, or a pocket of a
    // damaged crystal) is a random medium; a crystal is asked for the atoms
    // ahead, and the particle collides with them or flies freely.
    if ((pocket || IsLayerType(sim.CurrentLayer, LayerType::Amorphous)) &&
        sim.CurrentCrystal.Medium.Valid()) {
        RandomMediumStep(sim, current, front, back);
    } else {
        sim.CandidateCount =
            sim.FastEngine != 0
                ? sim.CurrentCrystal.FindPartnersFast(sim.Candidates, current, sim.MinImpact2,
                                                      sim.FastRng, front, back, sim.Thermal,
                                                      sim.TargetFrame, sim.NearbyAtoms,
                                                      sim.PotentialReach)
                : sim.CurrentCrystal.FindPartners(sim.Candidates, current, sim.MinImpact2, sim.rng,
                                                  front, back, sim.Thermal, sim.TargetFrame,
                                                  sim.NearbyAtoms);
        *sim.CascadeStack.First() = current;

        const Particle* first = sim.Candidates.First();
        if (sim.CandidateCount == 0 || first == nullptr || first->site.occupant == 0) {
            engine.IncrementPosition(sim, front, back);
        } else if (engine.CollisionStep(sim) == -1) {
            engine.IncrementPosition(sim, front, back);
        }
    }

    // A particle that has gone through its grain meets the next one.
    if (IsLayerType(sim.CurrentLayer, LayerType::Polycrystalline) && !engine.headFinished &&
        sim.CascadeStack.Count() > 0) {
        Particle& head = *sim.CascadeStack.First();
        sim.GrainPathLeft -= head.path - current.path;
        if (sim.GrainPathLeft <= 0.0) OrientGrain(sim, head);
    }

    // 16.
    sim.Candidates.Clear();

    // 17. Iteration limits, with the counts the particle had before the step.
    if (!engine.headFinished &&
        (current.collisions > sim.MaxIterationsPerImplant ||
         current.freeSteps > sim.FreeFlightLimit)) {
        AbandonHead(sim, current.status == ParticleStatus::Projectile
                             ? ParticleStatus::IonNotFollowed
                             : ParticleStatus::NotFollowed);
    }

    return true;
}

}  // namespace

void RunIon(Simulation& sim) {
    // 1.
    sim.FinishedList.Clear();
    sim.SplitCopies = 0;
    sim.Engine.RecentPartners.Clear();

    // The fast engine's own generator starts every ion from two deviates of
    // the run's generator: its draws follow from the run's seeds as every
    // other draw does.
    if (sim.FastEngine != 0) {
        const auto high = static_cast<std::uint64_t>(sim.rng.Uniform() * 16777216.0);
        const auto low = static_cast<std::uint64_t>(sim.rng.Uniform() * 16777216.0);
        sim.FastRng.Seed((high << 24) | low);
    }

    // 2, 3.
    CreateIon(sim);

    // 4. A polycrystalline layer shows the ion one grain orientation.
    if (IsLayerType(sim.CurrentLayer, LayerType::Polycrystalline)) {
        OrientGrain(sim, *sim.CascadeStack.First());
    }

    // 5 to 19.
    while (sim.CascadeStack.Count() > 0) {
        if (!CascadeStep(sim)) return;
    }
}

}  // namespace quarnix
