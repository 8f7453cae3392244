#include "driver/RunRecord.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <system_error>

#include "driver/RunMain.h"
#include "driver/Simulation.h"
#include "input/Parameters.h"
#include "tables/TableDirectory.h"
#include "tables/TableKey.h"

namespace quarnix {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

/// Largest key file read into the record, bytes; a larger one is named, not copied.
constexpr std::uintmax_t kMaxKeyBytes = 1 << 20;

/// Names of the fates in the record, indexed by IonFate.
constexpr const char* kFateNames[kIonFates] = {"implanted", "backscattered", "transmitted", "not_followed"};

Json VectorJson(const Vector3& v) { return Json::array({v.x, v.y, v.z}); }

Json OptionalJson(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

/// A keyword's name as the record shows it: without the bracket that opens
/// a text value.
std::string KeywordName(const std::string& name) {
    return !name.empty() && name.back() == '[' ? name.substr(0, name.size() - 1) : name;
}

Json AtomJson(const AtomRecord& atom) {
    return Json{{"symbol", atom.Symbol()},
                {"Z", atom.Z},
                {"mass", atom.mass},
                {"debye_temperature", atom.TDebye},
                {"thermal_amplitude", atom.TAmp}};
}

Json BasisAtomJson(const BasisAtom& atom) {
    return Json{{"position", VectorJson(atom.position)},
                {"element1", atom.element1},
                {"element2", atom.element2},
                {"fraction1", atom.fraction1},
                {"basis_type", atom.basisType},
                {"displacement_energy1", atom.displacementEnergy1},
                {"displacement_energy2", atom.displacementEnergy2}};
}

/// The value a keyword holds, as JSON; the record kinds that close a layer
/// or an implant are shown elsewhere and give null here.
Json ValueJson(const ParameterDescriptor& d) {
    const auto& target = d.target();
    switch (d.kind()) {
        case ValueKind::Integer: return *std::get<std::int32_t*>(target);
        case ValueKind::Real: return *std::get<double*>(target);
        case ValueKind::Vector: return VectorJson(*std::get<Vector3*>(target));
        case ValueKind::Unsigned: return *std::get<std::uint32_t*>(target);
        case ValueKind::Switch: return *std::get<std::int32_t*>(target) != 0;
        case ValueKind::Text: {
            if (const auto* s = std::get_if<std::string*>(&target)) return **s;
            std::string text;
            for (char c : std::get<std::span<char>>(target)) {
                if (c == '\0') break;
                text += c;
            }
            return text;
        }
        case ValueKind::AtomEntry: {
            Json atoms = Json::array();
            for (const AtomRecord& atom : *std::get<List<AtomRecord>*>(target)) atoms.push_back(AtomJson(atom));
            return atoms;
        }
        case ValueKind::BasisShort: {
            Json basis = Json::array();
            for (const BasisAtom& atom : std::get<LayerRecord*>(target)->basis) basis.push_back(BasisAtomJson(atom));
            return basis;
        }
        case ValueKind::PotentialPair: {
            Json pairs = Json::array();
            const auto& table = *std::get<SpecificPotentialTable*>(target);
            for (std::size_t z1 = 0; z1 < table.size(); ++z1)
                for (std::size_t z2 = 0; z2 < table[z1].size(); ++z2)
                    if (table[z1][z2] != 0) pairs.push_back(Json{{"Z1", z1}, {"Z2", z2}, {"type", table[z1][z2]}});
            return pairs;
        }
        case ValueKind::RealListRepeat:
        case ValueKind::RealListZero: {
            const auto values = std::get<std::span<double>>(target);
            return Json(std::vector<double>(values.begin(), values.begin() + ParameterDescriptor::kRealListEntries));
        }
        case ValueKind::IntegerList: {
            const auto values = std::get<std::span<std::int32_t>>(target);
            return Json(std::vector<std::int32_t>(values.begin(),
                                                  values.begin() + ParameterDescriptor::kIntegerListEntries));
        }
        case ValueKind::Reserved:
        case ValueKind::LayerEnd:
        case ValueKind::ImplantEnd:
        case ValueKind::BasisFull: return nullptr;
    }
    return nullptr;
}

/// Every keyword of `section` as bound in `descriptors`, in table order.
Json SectionJson(const std::vector<ParameterDescriptor>& descriptors, ParameterSection section) {
    Json values = Json::object();
    for (const ParameterDescriptor& d : descriptors) {
        if (d.section() != section) continue;
        switch (d.kind()) {
            case ValueKind::Reserved:
            case ValueKind::LayerEnd:
            case ValueKind::ImplantEnd:
            case ValueKind::BasisFull: continue;  // the lists and the full basis form have their own places
            default: values[KeywordName(d.name())] = ValueJson(d);
        }
    }
    return values;
}

/// The parameters as the run uses them: the run-wide keywords, then every
/// layer and every dose step (after dose splitting) with its own keywords.
Json ParametersJson(Simulation& sim, Json& layers, Json& steps) {
    ImplantRecord unused_implant;
    LayerRecord unused_layer;
    const Json parameters =
        SectionJson(KeywordDescriptors(sim, unused_implant, unused_layer), ParameterSection::None);
    layers = Json::array();
    for (const LayerRecord& layer : sim.LayerList) {
        LayerRecord copy = layer;
        layers.push_back(SectionJson(KeywordDescriptors(sim, unused_implant, copy), ParameterSection::Layer));
    }
    steps = Json::array();
    for (const ImplantRecord& implant : sim.ImplantList) {
        ImplantRecord copy = implant;
        steps.push_back(SectionJson(KeywordDescriptors(sim, copy, unused_layer), ParameterSection::Implant));
    }
    return parameters;
}

Json EstimateJson(const MomentEstimate& estimate, double scale) {
    const auto scaled = [scale](const std::optional<double>& v) {
        return v ? std::optional<double>(*v * scale) : std::nullopt;
    };
    return Json{{"value", OptionalJson(scaled(estimate.value))},
                {"standard_error", OptionalJson(scaled(estimate.standardError))}};
}

Json SpeciesJson(const SpeciesRecord& species) {
    Json fates = Json::object();
    for (int f = 0; f < kIonFates; ++f) {
        const auto i = static_cast<std::size_t>(f);
        fates[kFateNames[i]] = Json{{"count", species.fateCount[i]},
                                    {"weight", species.fateWeight[i]},
                                    {"share", species.realIons > 0.0 ? Json(species.fateWeight[i] / species.realIons)
                                                                     : Json(nullptr)}};
    }
    const ImplantMoments& m = species.moments;
    return Json{{"atom", species.atom},
                {"symbol", species.symbol},
                {"atoms_per_ion", species.atomsPerIon},
                {"dose", species.dose},
                {"simulated_ions", m.ions},
                {"trajectories", species.trajectories},
                {"real_ions", species.realIons},
                {"fates", fates},
                {"moments",
                 {{"implanted_weight", m.weight},
                  {"Rp_nm", EstimateJson(m.rp, 0.1)},
                  {"dRp_nm", EstimateJson(m.straggle, 0.1)},
                  {"skewness", EstimateJson(m.skewness, 1.0)},
                  {"kurtosis", EstimateJson(m.kurtosis, 1.0)}}}};
}

/// The text of `path`.key when that file exists, else null.
Json KeyJson(const std::string& path) {
    const std::string key_path = path + ".key";
    std::error_code error;
    if (!fs::is_regular_file(key_path, error)) return nullptr;
    const auto size = fs::file_size(key_path, error);
    if (error || size > kMaxKeyBytes) return nullptr;
    std::ifstream in(key_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

/// The file a table was read from: the binary copy when there is one, else
/// the text file (written by the run when it computed the table).
std::string ReadFrom(const std::string& binary, const std::string& text) {
    return Exists(binary) || !Exists(text) ? binary : text;
}

std::string SymbolOf(const Simulation& sim, int atom) {
    int position = 1;
    for (const AtomRecord& record : sim.AtomList)
        if (position++ == atom) return record.Symbol();
    return {};
}

}  // namespace

void RunRecord::Start(int argc, char** argv) {
    start_ = std::clock();
    commandLine_.assign(argv, argv + argc);
}

void RunRecord::NoteTables(const Simulation& sim) {
    std::vector<int> atomic_numbers;
    for (const AtomRecord& atom : sim.AtomList) atomic_numbers.push_back(atom.Z);
    const int atoms = static_cast<int>(atomic_numbers.size());

    // Nuclear scattering, one table per ordered pair of atoms.
    for (int i = 0; i < atoms; ++i)
        for (int j = 0; j < atoms; ++j) {
            if (sim.Tables.Table(i, j) == nullptr) continue;
            const std::string text = sim.Tables.TableDirectory() + sim.Tables.FileName(i, j);
            const std::string binary = text.substr(0, text.size() - 3) + "lit";
            tables_[ReadFrom(binary, text)] = "nuclear";
        }

    // Local electronic loss, one table per unordered pair of elements.
    for (const int za : atomic_numbers)
        for (const int zb : atomic_numbers)
            if (za <= zb && sim.LocalLoss.Table(za, zb) != nullptr)
                tables_[sim.LocalLoss.TableFileName(za, zb)] = "local_stopping";

    // Non-local stopping, one table per moving element and layer slot.
    const STP& stopping = sim.StoppingTables;
    const int slots = std::min(std::max(sim.LayerList.Count(), 1), kMaxLayerSlots);
    for (int slot = 0; slot < slots; ++slot) {
        const double rs0 = sim.RS0Layers[static_cast<std::size_t>(slot)];
        for (const int z : atomic_numbers)
            if (z >= 0 && z < STP::kAtomicNumbers && stopping.Table(z, slot) != nullptr)
                tables_[stopping.TableFileName(z, rs0)] = "nonlocal_stopping";
    }

    // Electron density, one table per layer.
    const std::string density_directory = DirectoryPrefix("EDTDIR");
    for (const LayerRecord& record : sim.LayerList) {
        if (record.edtFile.empty()) continue;
        const std::string text = density_directory + record.edtFile;
        if (Exists(text + ".lit") || Exists(text)) tables_[ReadFrom(text + ".lit", text)] = "electron_density";
    }
}

void RunRecord::AddStep(const Simulation& sim, int step) {
    StepRecord record;
    record.step = step;
    record.dose = sim.Dose;
    record.energy = sim.ENERGY;
    record.ions = static_cast<std::uint32_t>(sim.NTotal);
    record.weightPerIon = sim.WEffective;
    float largest = 0.0f;
    for (const float cell : sim.Damage.density) largest = std::max(largest, cell);
    record.largestAmorphization = 100.0 * static_cast<double>(largest) / sim.Damage.amorphizationDensity;
    for (const std::int32_t atom : sim.ProjectileSpecies()) {
        const Hist& hist = sim.Histograms[static_cast<std::size_t>(atom)];
        SpeciesRecord species;
        species.atom = atom;
        species.symbol = SymbolOf(sim, atom);
        species.atomsPerIon = hist.atomsPerIon;
        species.dose = hist.SpeciesDose();
        species.trajectories = hist.VirtualIons();
        species.realIons = hist.realIons;
        species.fateCount = hist.fateCount;
        species.fateWeight = hist.fateWeight;
        const std::vector<DepthSample> samples = ImplantedSamples(hist);
        species.moments = ComputeImplantMoments(samples);
        record.species.push_back(std::move(species));
    }
    steps_.push_back(std::move(record));
}

std::string RunRecord::Text(Simulation& sim) const {
    Json layers, dose_steps;
    const Json parameters = ParametersJson(sim, layers, dose_steps);

    Json tables = Json::array();
    for (const auto& [path, kind] : tables_) tables.push_back({{"kind", kind}, {"path", path}, {"key", KeyJson(path)}});

    Json steps = Json::array();
    std::uint64_t ions = 0;
    for (const StepRecord& step : steps_) {
        ions += step.ions;
        Json species = Json::array();
        for (const SpeciesRecord& s : step.species) species.push_back(SpeciesJson(s));
        steps.push_back({{"step", step.step},
                         {"dose", step.dose},
                         {"energy", step.energy},
                         {"ions", step.ions},
                         {"weight_per_ion", step.weightPerIon},
                         {"largest_amorphization_percent", step.largestAmorphization},
                         {"species", species}});
    }
    // The scaling of each ion's electronic stopping to its measured random
    // stopping, per layer, as the run decided it.
    Json stopping_scale = Json::array();
    for (const auto& [where, report] : sim.Normalization.Reports()) {
        Json entry = {{"Z", where.first}, {"layer", where.second + 1}, {"scaled", report.scaled}};
        if (report.scaled) {
            entry["factor_min"] = report.factor_min;
            entry["factor_max"] = report.factor_max;
        } else {
            entry["reason"] = report.reason;
        }
        stopping_scale.push_back(entry);
    }
    const double cpu_seconds = static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC;

    std::error_code error;
    const fs::path working_directory = fs::current_path(error);
    Json record = {
        {"program",
         {{"name", "Quarnix"}, {"version", ProgramVersion()}, {"build", QUARNIX_BUILD_TYPE}, {"compiler", QUARNIX_COMPILER}}},
        {"command_line", commandLine_},
        {"working_directory", error ? std::string() : working_directory.string()},
        {"output_directory", sim.OutputDirectory},
        {"table_directories", {{"TABLES3DDIR", TablesDirectory()}, {"EDTDIR", DirectoryPrefix("EDTDIR")}}},
        {"complete", complete_},
        {"seeds", {{"Seed1", sim.Seed1}, {"Seed2", sim.Seed2}}},
        {"parameters", parameters},
        {"layers", layers},
        {"dose_steps", dose_steps},
        {"tables", tables},
        {"electronic_stopping_scale", stopping_scale},
        {"steps", steps},
        {"ions_simulated", ions},
        {"cpu_seconds", cpu_seconds},
        {"ions_per_second", cpu_seconds > 0.0 ? Json(static_cast<double>(ions) / cpu_seconds)
                                              : Json(nullptr)},
    };
    if (shards_ > 1) record["shards"] = shards_;
    return record.dump(2) + "\n";
}

void RunRecord::Write(Simulation& sim) const {
    WriteFileAtomically(sim.OutputDirectory + "/run.json", Text(sim));
}

}  // namespace quarnix
