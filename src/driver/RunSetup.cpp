#include "driver/RunSetup.h"

#include <algorithm>
#include <ios>
#include <ostream>

#include "cascade/BeamSampling.h"
#include "cascade/ThermalTable.h"
#include "driver/RunMain.h"
#include "driver/Simulation.h"
#include "input/ImplantRecord.h"
#include "util/Constants.h"

namespace quarnix {

void RunSetup(Simulation& sim, int /*argc*/, char** /*argv*/, bool /*load_tables*/,
              bool /*open_pipes*/) {
    // Collision parameters: the free path gets the geometric tolerance, the
    // lattice block grows to 1.5 cells, negative windows mean none.
    sim.GhiLimit += kGeometricTolerance;
    sim.LatticeBlockFactor = 1.5;
    sim.SimultaneousDistance = std::max(sim.SimultaneousDistance, 0.0);
    sim.SD2 = std::max(sim.SD2, 0.0);

    sim.rng.Init(sim.Seed1, sim.Seed2, sim.Err());
    sim.TargetFrame =
        BuildTargetFrame(sim.ABC, sim.FLAT, sim.Cut_Tha, sim.Cut_Phi, sim.Verbose != 0, sim.Out());

    sim.MeanCrossSection = 0.0;
}

void BeginDoseStep(Simulation& sim, const ImplantRecord& record, int /*step*/) {
    // 1. The step's values.
    for (int i = 0; i < 10; ++i) sim.ProjectileAtoms[i] = record.projectiles[i];
    sim.StepDoseDistribution = record.doseDistribution;
    sim.StepDoseSplitting = record.doseSplitting;
    sim.IonIndex = record.ion;
    sim.ENERGY = record.energy;
    sim.Miller = record.miller;
    sim.DIR = record.direction;
    sim.Tha = record.tha;
    sim.Phi = record.phi;
    sim.Divergence = record.divergence;
    sim.NumberOfImplants = record.numberOfImplants;
    sim.Dose = record.dose;
    sim.Temperature = record.temperature;
    sim.RareEvent = record.rareEvent;
    sim.RS0 = record.rs0[0];
    for (int i = 0; i < kMaxLayerSlots; ++i) sim.RS0Layers[i] = record.rs0[i];

    // 2. Beam direction, crystal coordinates.
    sim.DIR = ComputeBeamDirection(sim.Miller, sim.DIR, sim.Tha, sim.Phi, sim.TargetFrame);
    sim.BeamDirection = sim.DIR;

    // 3. Thermal amplitudes at the step's temperature, or none.
    ComputeThermalAmplitudes(sim.Thermal, sim.AtomList, sim.Therm != 0 ? sim.Temperature : -1.0);

    // 4. Projectile species: the ion alone unless the step lists them.
    if (sim.ProjectileAtoms[0] == 0) sim.ProjectileAtoms[0] = sim.IonIndex;
    sim.ProjectileCount = 10;
    for (int i = 0; i < 10; ++i) {
        if (sim.ProjectileAtoms[i] == 0) {
            sim.ProjectileCount = i;
            break;
        }
    }

    // 7. Per-step counters.
    sim.DistanceSum = 0.0L;
    sim.IonNumber = 1;
    sim.CollisionCount = 0;
    sim.RotationCount = 0;
    sim.CandidateCount = 0;
    sim.StepWinA = sim.WinA;
    sim.StepWinB = sim.WinB;

    // 8. Weight of one simulated ion.  The step runs N_total ions, which
    //    exceeds NumberOfImplants when the window receives more than one real
    //    ion per simulated ion; the dose is shared among all of them.
    sim.NTotal = ComputeNTotal(sim.NumberOfImplants, sim.Dose, sim.WinA, sim.WinB);
    const auto n_total = static_cast<double>(static_cast<std::uint32_t>(sim.NTotal));
    sim.WEffective = sim.Dose * sim.ImplantationArea / (n_total * 1e16);

    std::ostream& out = sim.Out();
    if (sim.Verbose) {
        out << "\tDose             = " << sim.Dose << '\n';
        out << "\tN                = " << static_cast<std::uint32_t>(sim.NumberOfImplants) << '\n';
        out << "\tImplantationArea = " << sim.ImplantationArea << '\n';
        out << "\tWEffective       = " << sim.WEffective << '\n';
        out << "\tNEffective       = " << n_total * sim.WEffective << '\n';
    }

    // 11. Header of the per-ion table; the per-ion lines use scientific notation.
    out << '\n'
        << "\x1b[34m"
        << "    Ion      Depth (nm)    Stat weigth      Path (nm)    Cascade time (sec.)\n"
        << " -----------------------------------------------------------------------------\n"
        << "\x1b[0m";
    out << std::scientific;
    out.precision(4);
}

}  // namespace quarnix
