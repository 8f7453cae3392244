#include "cascade/Cascade.h"

#include <cmath>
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

/// Turns the current crystal by `rotation` about the lattice site nearest to
/// the particle: the particle's cell position becomes relative to that site
/// (`NearestSite`), renewed from the site list when `renew_nearest` is set.
void RotateAboutNearestSite(Simulation& sim, Particle& particle, const Matrix3& rotation,
                            bool renew_nearest) {
    Crystal& crystal = sim.CurrentCrystal;
    if (renew_nearest) crystal.NearestSite = crystal.SiteList.FindNearest(DistanceTo{particle.site.position});
    particle.site.position = particle.site.position - crystal.NearestSite.position;
    *sim.CascadeStack.First() = particle;
    crystal.RotateSites(rotation);
}

/// A polycrystalline grain: a random orientation kept until the particle
/// leaves the layer or the ion ends.
void OrientGrain(Simulation& sim, Particle& particle) {
    RandomRotation(sim.rng, sim.LayerRotation);
    RotateAboutNearestSite(sim, particle, sim.LayerRotation, true);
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
    }

    const double y = sim.REType == 0 ? depth : current.path;
    const int k = current.depthSplits;
    if (k < n && y > hist.splitDepths[static_cast<std::size_t>(k)]) {
        current.weight = current.weight * 0.5;
        current.depthSplits = static_cast<std::int16_t>(k + 1);
        *sim.CascadeStack.First() = current;
        sim.CascadeStack.InsertAt(1, current);
    }
}

/// An amorphous pocket of the damage grid: with the cell's amorphous fraction
/// as probability (`u` the step's draw), a particle close to a lattice site
/// sees the crystal in a random orientation for this step.
void AmorphousPocket(Simulation& sim, Particle& current, double u) {
    const Vector3 at = sim.TargetFrame.Apply(current.Abs);
    if (!(at.x >= 0.0)) return;
    const std::optional<double> fraction = sim.Damage.AmorphousFraction(at.x, at.y, at.z);
    if (!fraction || !(u < *fraction)) return;
    if (!(sim.MinImpact2 < sim.CurrentCrystal.MeanAtomicRadius2())) return;
    Matrix3 rotation;
    RandomRotation(sim.rng, rotation);
    RotateAboutNearestSite(sim, current, rotation, sim.CandidateCount > 0);
    ++sim.RotationCount;
    sim.Reorient = 1;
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

/// Undoes a re-orientation made for one step: a polycrystalline layer goes
/// back to its grain's orientation, any other layer to the lattice.
void RestoreOrientation(Simulation& sim) {
    if (sim.Reorient == 0) return;
    if (IsLayerType(sim.CurrentLayer, LayerType::Polycrystalline)) {
        sim.CurrentCrystal.RotateSites(sim.LayerRotation);
    } else {
        sim.CurrentCrystal.ResetSites();
    }
    sim.Reorient = 0;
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
        sim.CurrentCrystal.ResetSites();
        return false;
    }

    // 8. Rare events.
    if (current.status == ParticleStatus::Projectile) SplitTrajectory(sim, current);

    // 9, 10. One draw every step; the amorphous-pocket test.
    const double u = sim.rng.Uniform();
    AmorphousPocket(sim, current, u);

    // 11. Depth limit.
    const double depth = sim.TargetFrame.Depth(sim.CascadeStack.First()->Abs);
    if (depth > sim.MaxDepth) {
        AbandonHead(sim, ParticleStatus::IonNotFollowed);
        RestoreOrientation(sim);
        return true;
    }

    // 12. Layer change.
    if (front < depth && depth < back &&
        (depth < sim.CurrentLayer.xMin || depth > sim.CurrentLayer.xMax)) {
        ChangeLayer(sim, current, depth);
    }

    // 13. Amorphous layer: a new orientation at every step near a site.
    if (IsLayerType(sim.CurrentLayer, LayerType::Amorphous) &&
        sim.MinImpact2 < sim.CurrentCrystal.MeanAtomicRadius2()) {
        Matrix3 rotation;
        RandomRotation(sim.rng, rotation);
        RotateAboutNearestSite(sim, current, rotation, sim.CandidateCount > 0);
        ++sim.RotationCount;
    }

    // 14. Collision candidates.
    sim.CandidateCount =
        sim.CurrentCrystal.FindPartners(sim.Candidates, current, sim.MinImpact2, sim.rng, front,
                                        back, sim.Thermal, sim.TargetFrame, sim.NearbyAtoms);
    *sim.CascadeStack.First() = current;

    // 15. Collision or free flight.
    const Particle* first = sim.Candidates.First();
    if (sim.CandidateCount == 0 || first == nullptr || first->site.occupant == 0) {
        engine.IncrementPosition(sim, front, back);
    } else if (engine.CollisionStep(sim) == -1) {
        engine.IncrementPosition(sim, front, back);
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

    // 18.
    RestoreOrientation(sim);
    return true;
}

}  // namespace

void RunIon(Simulation& sim) {
    // 1.
    sim.FinishedList.Clear();
    sim.Engine.RecentPartners.Clear();

    // 2, 3.
    CreateIon(sim);

    // 4. A polycrystalline layer shows the ion one grain orientation.
    if (IsLayerType(sim.CurrentLayer, LayerType::Polycrystalline)) {
        OrientGrain(sim, *sim.CascadeStack.First());
    }

    // 5 to 19.
    sim.Reorient = 0;
    while (sim.CascadeStack.Count() > 0) {
        if (!CascadeStep(sim)) return;
    }
}

}  // namespace quarnix
