#include "input/Parameters.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cascade/ThermalTable.h"
#include "driver/Simulation.h"
#include "input/ImplantRecord.h"
#include "input/ParameterCheck.h"
#include "input/Input.h"
#include "util/Error.h"

namespace quarnix {

namespace {

using PD = ParameterDescriptor;
constexpr auto kImplant = ParameterSection::Implant;
constexpr auto kLayer = ParameterSection::Layer;

/// Longest output directory name, characters.
constexpr std::size_t kMaxOutputDirectory = 299;
/// Capacity of the two model names, characters (the trailing blank included).
constexpr std::size_t kModelNameCapacity = 79;

/// One keyword of the input file: how to describe it to the reader and, for a
/// run-wide value, how to store its default.  Implant and layer keywords get
/// their defaults from their records; entry keywords have none.
struct KeywordRow {
    ParameterDescriptor (*describe)(Simulation&, ImplantRecord&, LayerRecord&);
    void (*store_default)(Simulation&);
};

// Rows for the Simulation's own values: the keyword is the member's name.
#define SIM_ROW(FACTORY, NAME, DEFAULT)                                                   \
    KeywordRow {                                                                          \
        [](Simulation& s, ImplantRecord&, LayerRecord&) { return PD::FACTORY(#NAME, s.NAME); }, \
            [](Simulation& s) { s.NAME = DEFAULT; }                                       \
    }
#define SIM_TEXT_ROW(NAME, DEFAULT, CAPACITY)                                                    \
    KeywordRow {                                                                                 \
        [](Simulation& s, ImplantRecord&, LayerRecord&) {                                        \
            return PD::Text(#NAME "[", s.NAME, ParameterSection::None, CAPACITY);                \
        },                                                                                       \
            [](Simulation& s) { s.NAME = DEFAULT; }                                              \
    }
// Rows for the fields of the current implant and the current layer.
#define IMPLANT_ROW(FACTORY, KEYWORD, FIELD)                                                                  \
    KeywordRow {                                                                                              \
        [](Simulation&, ImplantRecord& r, LayerRecord&) { return PD::FACTORY(KEYWORD, r.FIELD, kImplant); }, \
            nullptr                                                                                           \
    }
#define LAYER_ROW(FACTORY, KEYWORD, FIELD)                                                                  \
    KeywordRow {                                                                                            \
        [](Simulation&, ImplantRecord&, LayerRecord& l) { return PD::FACTORY(KEYWORD, l.FIELD, kLayer); }, \
            nullptr                                                                                         \
    }

/// The run's keywords in table order: the order of registration and of Parameters.out.
const KeywordRow kKeywords[] = {
    IMPLANT_ROW(IntegerList, "Projectiles", projectiles),
    IMPLANT_ROW(Real, "ENERGY", energy),
    IMPLANT_ROW(Vector, "DIR", direction),
    IMPLANT_ROW(Integer, "Miller", miller),
    IMPLANT_ROW(Real, "Tha", tha),
    IMPLANT_ROW(Real, "Phi", phi),
    IMPLANT_ROW(Real, "Divergence", divergence),
    {[](Simulation&, ImplantRecord& r, LayerRecord&) {
         return PD::Integer("NumberOfImplants", r.numberOfImplants, kImplant).AtLeast(1);
     },
     nullptr},
    IMPLANT_ROW(Real, "Dose", dose),
    IMPLANT_ROW(Real, "Temperature", temperature),
    IMPLANT_ROW(Integer, "RareEvent", rareEvent),
    IMPLANT_ROW(RealListRepeat, "RS0", rs0),
    {[](Simulation& s, ImplantRecord& r, LayerRecord&) { return PD::ImplantEnd("NextSimulation", s.ImplantList, r); },
     nullptr},
    SIM_ROW(Integer, EnergySpread, 0),
    SIM_ROW(Real, EnergySigma, 0.0),
    SIM_ROW(Real, EnergyPercentage, 0.0),
    SIM_ROW(Vector, POS, kNullVector),
    SIM_ROW(Integer, DivType, 1),
    SIM_ROW(Real, InteractionRadius, 2.7155),
    SIM_ROW(Real, ThresholdEnergy, 10.0),
    SIM_ROW(Real, GhiLimit, 0.1),
    SIM_ROW(Real, SimultaneousDistance, 0.5),
    SIM_ROW(Real, SD2, 0.25),
    SIM_ROW(Switch, Verbose, 0),
    SIM_ROW(Integer, Seed1, 1234),
    SIM_ROW(Integer, Seed2, 5678),
    SIM_ROW(Integer, Randomize, 1),
    SIM_ROW(Vector, ABC, kUnitX),
    SIM_ROW(Vector, FLAT, kNullVector),
    SIM_ROW(Real, Cut_Tha, 0.0),
    SIM_ROW(Real, Cut_Phi, 0.0),
    SIM_ROW(Real, WinA, 5.431),
    SIM_ROW(Real, WinB, 5.431),
    SIM_ROW(Switch, Therm, 1),
    SIM_ROW(Unsigned, MaxIterationsPerImplant, 100000u),
    SIM_ROW(Real, MaxDepth, 1e10),
    SIM_ROW(Integer, LevelOfSimulation, 1),
    {[](Simulation& s, ImplantRecord&, LayerRecord&) { return PD::AtomEntry("Atom", s.AtomList); }, nullptr},
    {[](Simulation& s, ImplantRecord&, LayerRecord&) { return PD::PotentialPair("SpecificPotential", s.SpecificPotential); },
     nullptr},
    LAYER_ROW(Integer, "Amorphous", layerType),
    LAYER_ROW(Vector, "LatticeParameter", latticeParameter),
    LAYER_ROW(Vector, "Angles", angles),
    {[](Simulation&, ImplantRecord&, LayerRecord& l) { return PD::BasisShort("XTal", l); }, nullptr},
    {[](Simulation&, ImplantRecord&, LayerRecord& l) { return PD::BasisFull("XTal2", l); }, nullptr},
    LAYER_ROW(Real, "XMin", xMin),
    LAYER_ROW(Real, "XMax", xMax),
    {[](Simulation&, ImplantRecord&, LayerRecord& l) {
         return PD::Text("EDTFile[", l.edtFile, kLayer);
     },
     nullptr},
    LAYER_ROW(Integer, "EDTCreate", edtCreate),
    LAYER_ROW(Real, "GrainSize", grainSize),
    {[](Simulation& s, ImplantRecord&, LayerRecord& l) { return PD::LayerEnd("NextLayer", s.LayerList, l); },
     nullptr},
    SIM_ROW(Integer, REThreshold, 100),
    SIM_ROW(Integer, REInterval, 100),
    SIM_ROW(Switch, REShow, 0),
    SIM_ROW(Integer, REType, 0),
    SIM_ROW(Real, pE, 0.0),
    SIM_ROW(Real, pX, 0.0),
    SIM_ROW(Switch, PearsonIV, 0),
    SIM_ROW(Switch, ShowHisto1D, 0),
    SIM_ROW(Switch, ShowDamage, 0),
    SIM_ROW(Switch, FullDoseOutput, 1),
    SIM_TEXT_ROW(HSTFile, "Histo1D. ", PD::kDefaultTextCapacity),
    SIM_TEXT_ROW(GPInit, "", PD::kDefaultTextCapacity),
    SIM_TEXT_ROW(GPPlot, "t \"This work\"", PD::kDefaultTextCapacity),
    SIM_TEXT_ROW(GPInitDamage, "", PD::kDefaultTextCapacity),
    SIM_TEXT_ROW(GPPlotDamage, "t \"This work\"", PD::kDefaultTextCapacity),
    SIM_TEXT_ROW(Stopping, "Our ", kModelNameCapacity),
    SIM_TEXT_ROW(Ionization, "ZBL ", kModelNameCapacity),
    SIM_ROW(Integer, PAUSE, 0),
    SIM_ROW(Real, RecombinationFactor, 0.06),
    SIM_ROW(Real, KinchinPeaseConstant, 0.8),
    SIM_ROW(Real, AmorphizationDensity, 4.99e21),
    SIM_ROW(Real, CutOffEnergy, 0.15),
    SIM_ROW(Real, DisplacementEnergy, 15.0),
    SIM_TEXT_ROW(PreviousDamageFile, "", PD::kDefaultTextCapacity),
    IMPLANT_ROW(Switch, "DoseSplitting", doseSplitting),
    IMPLANT_ROW(RealListZero, "DoseDistribution", doseDistribution),
    SIM_ROW(Real, ImplantationArea, 100.0),
    SIM_ROW(Switch, ASCII, 0),
    SIM_ROW(Real, DoseRate, 1e11),
    SIM_ROW(Switch, NormalizeStopping, 1),
    SIM_ROW(Switch, FastEngine, 1),
};
static_assert(std::size(kKeywords) == 81);

#undef SIM_ROW
#undef SIM_TEXT_ROW
#undef IMPLANT_ROW
#undef LAYER_ROW

/// Completes FLAT when the file left it at the null vector.
void CompleteOrientation(Simulation& sim) {
    if (sim.FLAT != kNullVector) return;
    if (sim.ABC == Vector3(1, 0, 0)) {
        sim.FLAT = {0, 1, 0};
    } else if (sim.ABC == Vector3(1, 1, 0)) {
        sim.FLAT = {0, 0, 1};
    } else {
        Fatal(ExitStatus::Orientation, "# Error: You must define de Y axe with FLAT token\n");
    }
}

/// Every atom index the layers and implants name must be a defined atom: the
/// lattice sites, the thermal table and the per-species histograms are
/// indexed by it.
void CheckAtomIndices(const Simulation& sim) {
    const int atoms = sim.AtomList.Count();
    const auto reject = [&](const std::string& what, int index) {
        Fatal(ExitStatus::BadParameter, "# Error: Input::ReadParameters, " + what + " names atom " +
                                            std::to_string(index) + "; the atoms defined are 1 to " +
                                            std::to_string(atoms) + "\n");
    };
    int layer_number = 1;
    for (const LayerRecord& layer : sim.LayerList) {
        for (const BasisAtom& atom : layer.basis) {
            for (const int element : {atom.element1, atom.element2})
                if (element < 1 || element > atoms)
                    reject("a basis atom (XTal) of layer " + std::to_string(layer_number), element);
        }
        ++layer_number;
    }
    for (const ImplantRecord& implant : sim.ImplantList) {
        for (const int index : implant.projectiles)
            if (index < 0 || index > atoms) reject("Projectiles", index);
    }
}

/// Splits one record's dose into pieces appended to `out`.
void SplitDose(ImplantRecord record, List<ImplantRecord>& out) {
    const double dose = record.dose;
    // Pieces that should add up to the dose exactly may leave a rounding
    // residue; anything within this of zero counts as zero.
    const double tolerance = 1e-9 * dose;
    double remaining = dose;
    // The first automatic piece is 1e14 ions/cm², or the whole dose when smaller.
    double next = std::fmin(1e14, dose);
    int k = 0;
    do {
        const double given = record.doseDistribution[k];
        double piece;
        if (given != 0.0) {
            piece = given;
            remaining -= given;
            next = remaining;
        } else {
            piece = next;
            record.doseDistribution[k] = piece;
            remaining -= piece;
            next = 10.0 * piece > remaining ? remaining : 10.0 * piece;
        }
        if (remaining < -tolerance)
            Fatal(ExitStatus::DoseDistribution,
                  "# Error: Dose distribution greater than specified Dose\n");
        if (std::fabs(remaining) <= tolerance) remaining = 0.0;
        record.dose = piece;
        if (remaining == 0.0) record.doseSplitting = 0;  // the last piece
        ++k;
        out.Add(record);
    } while (!(remaining <= 0.0 || k == ImplantRecord::kListEntries));
}

}  // namespace

void RegisterKeywords(Input& input, Simulation& sim, ImplantRecord& current_implant) {
    for (const KeywordRow& row : kKeywords)
        input.Register(row.describe(sim, current_implant, sim.CurrentLayer));
}

std::vector<ParameterDescriptor> KeywordDescriptors(Simulation& sim, ImplantRecord& implant, LayerRecord& layer) {
    std::vector<ParameterDescriptor> descriptors;
    descriptors.reserve(std::size(kKeywords));
    for (const KeywordRow& row : kKeywords) descriptors.push_back(row.describe(sim, implant, layer));
    return descriptors;
}

void StoreKeywordDefaults(Simulation& sim) {
    for (const KeywordRow& row : kKeywords)
        if (row.store_default != nullptr) row.store_default(sim);
}

void ExpandDoseSplitting(Simulation& sim) {
    List<ImplantRecord> steps;
    for (const ImplantRecord& record : sim.ImplantList) {
        if (record.doseSplitting == 0) {
            steps.Add(record);
        } else if (record.dose > 0.0) {
            SplitDose(record, steps);
        }
    }
    sim.ImplantList.Clear();
    for (const ImplantRecord& record : steps) sim.ImplantList.Add(record);
}

std::string OutputDirectoryFor(const std::string& input_path) {
    const auto slash = input_path.rfind('/');
    std::string directory =
        "D" + (slash == std::string::npos ? input_path : input_path.substr(slash + 1));
    if (directory.size() > kMaxOutputDirectory)
        Fatal(ExitStatus::CannotWrite, "# Error: the output directory name " + directory +
                                           " is longer than " +
                                           std::to_string(kMaxOutputDirectory) + " characters\n");
    return directory;
}

void CompleteParameters(Simulation& sim, const ImplantRecord& current_implant) {
    // Default atoms: boron implanted into silicon.
    if (sim.AtomList.Count() == 0) {
        sim.IonIndex = sim.AtomList.Add(AtomRecord("B", 11.0, 5, 519.0));
        sim.AtomList.Add(AtomRecord("Si", 28.086, 14, 519.0));
    }
    if (sim.AtomList.Count() > kMaxAtoms)
        Fatal(ExitStatus::TooManyAtoms, "Maximum number of atoms reached. Please recompile.\n");
    if (sim.LayerList.Count() > kMaxLayerSlots)
        Fatal(ExitStatus::BadParameter,
              "# Error: Input::ReadParameters, the target has " +
                  std::to_string(sim.LayerList.Count()) + " layers (NextLayer); at most " +
                  std::to_string(kMaxLayerSlots) + " are supported\n");

    CheckAtomIndices(sim);
    CompleteOrientation(sim);

    sim.Temperature = current_implant.temperature;
    ComputeThermalAmplitudes(sim.Thermal, sim.AtomList, sim.Therm != 0 ? sim.Temperature : -1.0);

    ExpandDoseSplitting(sim);
}

void ReadRunParameters(Simulation& sim, int argc, char** argv, bool claim_output_directory) {
    ImplantRecord current_implant;
    Input input;
    if (argc < 2) Fatal(ExitStatus::CannotOpen, "# Error, I do not known the name of input file.\n");
    input.SetFileName(argv[1]);

    RegisterKeywords(input, sim, current_implant);
    input.ReadParameters(sim.Err());

    CompleteParameters(sim, current_implant);
    CheckParameters(sim);

    sim.OutputDirectory = OutputDirectoryFor(argv[1]);
    if (claim_output_directory) {
        std::error_code error;
        std::filesystem::create_directories(sim.OutputDirectory, error);
        if (error || !std::filesystem::is_directory(sim.OutputDirectory))
            Fatal(ExitStatus::CannotWrite,
                  "# Error: cannot create the output directory " + sim.OutputDirectory + "\n");
        sim.OutputDirectoryLock.Acquire(sim.OutputDirectory);

        input.SetFileName(sim.OutputDirectory + "/Parameters.out");
        input.WriteParameters(sim.Err());
    }

    // The text reader leaves a blank after the last word.
    if (!sim.HSTFile.empty()) sim.HSTFile.pop_back();
}

}  // namespace quarnix
