#include "driver/RunSetup.h"

#include <algorithm>
#include <cstring>
#include <ios>
#include <ostream>
#include <string>

#include "cascade/BeamSampling.h"
#include "cascade/ThermalTable.h"
#include "driver/RunMain.h"
#include "driver/Simulation.h"
#include "util/Format.h"
#include "tables/TBL.h"
#include "tables/TC.h"
#include "tables/TableDirectory.h"
#include "input/ImplantRecord.h"
#include "tables/Models.h"
#include "target/LayerStack.h"
#include "util/Constants.h"
#include "util/Error.h"

namespace quarnix {

namespace {

/// Ends a progress line that reports a finished step.
constexpr const char* kCorrect = "\x1b[70G\x1b[32m\x1b[1m CORRECT\x1b[0m";

/// The rows of `table` from the last to the first, as "# name" and
/// "#  description" lines after `heading`.
template <class Function>
std::string ReverseListing(const char* heading,
                           const std::array<ModelEntry<Function>, kModelRows>& table) {
    std::string text = heading;
    for (auto row = table.rbegin(); row != table.rend(); ++row) {
        text += "# ";
        text += row->name;
        text += "\n#  ";
        text += row->description;
        text += '\n';
    }
    return text;
}

/// Announces the chosen model on `out` when verbose.
template <class Function>
void AnnounceModel(std::ostream& out, bool verbose, const ModelEntry<Function>& row,
                   const char* role) {
    if (verbose) out << " Using " << row.name << role << row.description << kCorrect << '\n';
}

/// Removes the blank the text reader leaves after the last word.
void DropTrailingCharacter(std::string& text) {
    if (!text.empty()) text.pop_back();
}

}  // namespace

int SelectStoppingModel(const std::string& name) {
    // The walk ends at the "?" row, which is itself selectable.
    for (int row = 0; row <= kStoppingHelpRow; ++row)
        if (name == StoppingModels[static_cast<std::size_t>(row)].name) return row;
    return -1;
}

int SelectIonizationModel(const std::string& name) {
    for (std::size_t row = 0; row < IonizationModels.size(); ++row)
        if (name == IonizationModels[row].name) return static_cast<int>(row);
    return -1;
}

void RunSetup(Simulation& sim, int argc, char** argv, bool load_tables, bool open_pipes) {
    std::ostream& out = sim.Out();
    const bool verbose = sim.Verbose != 0;
    if (load_tables) {
        CheckTableDirectory("TABLES3DDIR");
        CheckTableDirectory("EDTDIR");
    }

    // 1 to 3. Electronic stopping model, by name.
    DropTrailingCharacter(sim.Stopping);
    const int stopping = SelectStoppingModel(sim.Stopping);
    if (stopping < 0)
        Fatal(ExitStatus::StoppingModel,
              ReverseListing("# The stopping you can select are:\n", StoppingModels));
    sim.SelectedStopping = stopping;
    AnnounceModel(out, verbose, StoppingModels[static_cast<std::size_t>(stopping)],
                  " for stopping. ");

    // 4. Ionization model, by name.
    DropTrailingCharacter(sim.Ionization);
    const int ionization = SelectIonizationModel(sim.Ionization);
    if (ionization < 0)
        Fatal(ExitStatus::IonizationModel,
              ReverseListing("# The ionization you can select are:\n", IonizationModels));
    sim.SelectedIonization = ionization;
    AnnounceModel(out, verbose, IonizationModels[static_cast<std::size_t>(ionization)],
                  " as ionization. ");

    // 5. Live plots.  The input path goes into the window title as one
    //    argument, untouched.
    if (open_pipes && (sim.ShowHisto1D || sim.REShow) && !WindowDisplayAvailable()) {
        sim.Err() << kNoDisplayLine;
    } else if (open_pipes) {
        const std::string input_path = argc > 1 && argv[1] != nullptr ? argv[1] : "";
        if (sim.ShowHisto1D)
            sim.ProfilePipe.Open("gnuplot", PlotWindowArguments("400x400+0+0",
                                                                "DOPING_HISTOGRAM:" + input_path));
        if (sim.REShow)
            sim.REDepthsPipe.Open("gnuplot", PlotWindowArguments("350x400+400+100",
                                                                 "SPLITTING_DEPTHS:" + input_path));
    }

    // 6, 7. Collision parameters: the free path gets the geometric tolerance,
    //    the lattice block grows to 1.5 cells, negative windows mean none.
    sim.GhiLimit += kGeometricTolerance;
    sim.LatticeBlockFactor = 1.5;
    sim.SimultaneousDistance = std::max(sim.SimultaneousDistance, 0.0);
    sim.SD2 = std::max(sim.SD2, 0.0);

    // 8, 9. Generator and target frame.
    sim.rng.Init(sim.Seed1, sim.Seed2, sim.Err());
    sim.TargetFrame =
        BuildTargetFrame(sim.ABC, sim.FLAT, sim.Cut_Tha, sim.Cut_Phi, verbose, out);

    // 10. Nuclear scattering tables: the stored pairs now, a missing pair on
    //     its first lookup.
    if (load_tables) {
        sim.Tables.LoadAll(sim.AtomList, sim.SpecificPotential, TablesDirectory(), sim.Err());
    } else {
        sim.Tables.Bind(sim.AtomList, sim.SpecificPotential, TablesDirectory(), sim.Err());
    }
    // Electronic stopping: the non-local tables of the selected models and the
    // local-loss tables, both made on first use and cached beside the nuclear ones.
    sim.StoppingTables.Bind(TablesDirectory(), sim.SelectedStopping, sim.SelectedIonization,
                            sim.Err());
    sim.LocalLoss.Bind(TablesDirectory(), sim.Err());

    // 11. The target.
    sim.Stack.blockFactor = sim.LatticeBlockFactor;
    sim.Stack.interactionRadius = sim.InteractionRadius;
    sim.Stack.defaultFreePath = sim.GhiLimit;
    sim.Stack.simultaneousDistance = sim.SimultaneousDistance;
    BuildTarget(sim.Stack, sim.LayerList, sim.AtomList, sim.TargetFrame, load_tables, verbose, out,
                sim.Err());

    // The stopping of every ion scaled to its measured random stopping where
    // a measured curve covers the ion and the layer.
    ConfigureStoppingNormalization(sim);

    // 12, 13. The particle starts in the first layer.
    sim.CurrentCrystal = *sim.Stack.CrystalList.First();
    sim.CurrentLayer = *sim.LayerList.First();
    sim.LayerIndex = 0;
    sim.StoppingTables.SetCurrentLayer(sim.LayerIndex, sim.RS0Layers[0]);

    // The reach of a nearby atom's potential along a path: the lightest atom
    // of the run sets it.
    int smallest_z = 0;
    for (const AtomRecord& atom : sim.AtomList)
        if (atom.Z > 0 && (smallest_z == 0 || atom.Z < smallest_z)) smallest_z = atom.Z;
    sim.PotentialReach = EDT::PotentialReach(smallest_z);

    // 14. Collision engine, on the first layer's cell.
    sim.Engine.Init(sim, sim.CurrentCrystal.LatticeParameters(), sim.InteractionRadius,
                    sim.GhiLimit, sim.ThresholdEnergy, sim.SD2, sim.Temperature);

    // 15. Running mean of the step statistics.
    sim.MeanCrossSection = 0.0;
}

namespace {

/// The elements of a layer's random medium with their number densities.
std::vector<MediumElement> MediumElements(const RandomMedium& medium, const List<AtomRecord>& atoms) {
    std::vector<MediumElement> elements;
    if (!medium.Valid()) return elements;
    auto add = [&](int atom_index, double share) {
        if (atom_index <= 0 || atom_index > atoms.Count() || !(share > 0.0)) return;
        for (MediumElement& element : elements) {
            if (element.atom_index == atom_index) {
                element.atoms_per_A3 += share * medium.Density();
                return;
            }
        }
        int index = 1;
        for (const AtomRecord& atom : atoms) {
            if (index++ == atom_index) {
                elements.push_back(
                    {static_cast<double>(atom.Z), share * medium.Density(), atom_index, atom.mass});
                return;
            }
        }
    };
    double before = 0.0;
    for (int i = 0; i < medium.SiteCount(); ++i) {
        const MediumSite& site = medium.Site(i);
        const double share = site.cumulative - before;
        before = site.cumulative;
        add(site.native, share * site.occupancy);
        add(site.alternative, share * (1.0 - site.occupancy));
    }
    return elements;
}

}  // namespace

void ConfigureStoppingNormalization(Simulation& sim) {
    if (sim.NormalizeStopping == 0 || sim.SelectedStopping == 0) {
        sim.Normalization.Disable();
        sim.StoppingTables.SetScale(nullptr);
        return;
    }
    std::vector<StoppingNormalization::Layer> layers;
    for (const Crystal& crystal : sim.Stack.CrystalList)
        layers.push_back({crystal.Edt.get(), MediumElements(crystal.Medium, sim.AtomList)});
    auto ions = [&sim](int Z) {
        int index = 1;
        for (const AtomRecord& atom : sim.AtomList) {
            if (atom.Z == Z) return StoppingNormalization::Ion{index, atom.mass};
            ++index;
        }
        return StoppingNormalization::Ion{};
    };
    // The collision point the nuclear table gives, as the collision step
    // places it; none outside the table's range.
    auto offset = [&sim](int projectile, const MediumElement& partner, double energy, double p) {
        if (!(energy > 0.0) || !(energy < EnergyGrid.back()) || !(p < 5.0)) return CollisionGeometry{};
        const CollisionValues v = sim.Tables.Lookup(projectile, partner.atom_index, energy, p);
        return CollisionGeometry{v[0], v[1], v[2], v[4]};
    };
    sim.Normalization.Configure(std::move(layers), sim.LocalLoss, ions, offset, sim.Err());
    sim.StoppingTables.SetScale(&sim.Normalization);
}

void CopyStepRecord(Simulation& sim, const ImplantRecord& record) {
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
}

void BeginDoseStep(Simulation& sim, const ImplantRecord& record, int step) {
    // 1. The step's values.
    CopyStepRecord(sim, record);
    sim.StoppingTables.SetCurrentLayer(sim.LayerIndex, sim.RS0Layers[static_cast<std::size_t>(
                                                           std::min(sim.LayerIndex, kMaxLayerSlots - 1))]);

    // 2. Beam direction, crystal coordinates (a Miller direction is
    //    normalised); the collision engine measures the lateral spread from it.
    sim.DIR = ComputeBeamDirection(sim.Miller, sim.DIR, sim.Tha, sim.Phi, sim.TargetFrame);
    sim.BeamDirection = sim.DIR;
    sim.Engine.beamAxis = sim.BeamDirection;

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

    // 5. Histograms and position maps of the projectile species.
    //    A species listed twice (the F of BF2) has one histogram holding both
    //    atoms, whose profile stands for twice the ion dose.
    for (const std::int32_t atom : sim.ProjectileSpecies()) {
        const auto species = static_cast<std::size_t>(atom);
        sim.Histograms[species].Initialize(sim.RareEvent, sim.MaxDepth, sim.Dose, sim.AtomsPerIon(atom));
        sim.PositionGrids[species].Clear();
    }

    // 6. Splitting by energy for this step.  The keyword's pE stays for later
    //    steps; the step reads its own copy, 0 when the ion's Hist has no
    //    split depths.
    sim.StepPE = sim.Histograms[static_cast<std::size_t>(sim.IonIndex)].levels == 0 ? 0.0 : sim.pE;

    // 7. Per-step counters and accumulators.
    sim.DistanceSum = 0.0L;
    sim.Engine.PartnerSum = 0.0L;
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

    // 9. Damage grid: this step's model parameters (ρam per Å³), and the
    //    damage of an earlier run when one is named.
    sim.Damage.SetOutputDirectory(sim.OutputDirectory);
    sim.Damage.SetOutputStream(sim.Out());
    sim.Damage.Setup(sim.Dose, sim.ImplantationArea, sim.LevelOfSimulation,
                     sim.RecombinationFactor, sim.KinchinPeaseConstant,
                     sim.AmorphizationDensity * 1e-24, sim.CutOffEnergy, sim.DisplacementEnergy,
                     sim.WinA, sim.WinB, step - 1, sim.PreviousDamageFile);

    // 10. Summary of the weight; a step that runs more ions than
    //     NumberOfImplants says so, and why, before it starts.
    std::ostream& out = sim.Out();
    if (static_cast<std::uint32_t>(sim.NTotal) > static_cast<std::uint32_t>(sim.NumberOfImplants)) {
        out << Format("# Dose step %d runs N_total = %u ions, more than NumberOfImplants = %u: ", step,
                      static_cast<std::uint32_t>(sim.NTotal),
                      static_cast<std::uint32_t>(sim.NumberOfImplants))
            << Format("the dose of %g ions/cm2 puts %.1f real ions on the %g x %g A2 implant window ",
                      sim.Dose, sim.WinA * sim.WinB * 1e-16 * sim.Dose, sim.WinA, sim.WinB)
            << "(WinA x WinB), and no simulated ion stands for more than one real ion\n";
    }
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
        << "    Ion      Depth (nm)     Stat weigth      Path (nm)    Cascade time (sec.)\n"
        << " ------------------------------------------------------------------------------\n"
        << "\x1b[0m";
    out << std::scientific;
    out.precision(4);
}

}  // namespace quarnix
