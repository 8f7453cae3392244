#include "driver/Shards.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>
#include <type_traits>

#include "cascade/Cascade.h"
#include "driver/EndOfIon.h"
#include "driver/JoinSplitting.h"
#include "driver/RunRecord.h"
#include "driver/RunSetup.h"
#include "driver/Simulation.h"
#include "tables/TableKey.h"
#include "util/Communicator.h"
#include "util/Error.h"
#include "util/WrittenFile.h"

namespace quarnix {

namespace {

namespace fs = std::filesystem;

/// Valid seed ranges of the generator: 0..31328 and 0..30081.
constexpr long long kSeed1Values = 31329;
constexpr long long kSeed2Values = 30082;
/// How far apart the seed pairs of neighbouring shards lie (a prime).
constexpr long long kShardSeedStride = 1000003;

/// First bytes of a packed shard step, and its layout version.
constexpr char kMagic[8] = {'Q', 'R', 'X', 'S', 'H', 'A', 'R', 'D'};
constexpr std::uint32_t kLayoutVersion = 1;

/// Appends plain values to a byte string.
class ByteWriter {
public:
    template <class T>
    void Put(const T& value) {
        static_assert(std::is_arithmetic_v<T>);
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void PutBytes(const void* data, std::size_t size) { bytes_.append(static_cast<const char*>(data), size); }
    std::string Take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

/// Reads them back; a read past the end ends the run naming the source.
class ByteReader {
public:
    ByteReader(const std::string& bytes, const std::string& source) : bytes_(bytes), source_(source) {}

    template <class T>
    T Get() {
        static_assert(std::is_arithmetic_v<T>);
        T value{};
        GetBytes(&value, sizeof value);
        return value;
    }
    void GetBytes(void* data, std::size_t size) {
        if (size == 0) return;  // an empty list has no storage to copy into
        if (size > bytes_.size() - at_) Refuse("is cut short");
        std::memcpy(data, bytes_.data() + at_, size);
        at_ += size;
    }
    /// A count of items of `item_bytes` each that must still fit in the bytes.
    std::uint32_t GetCount(std::size_t item_bytes) {
        const auto count = Get<std::uint32_t>();
        if (count > (bytes_.size() - at_) / item_bytes) Refuse("is cut short");
        return count;
    }
    bool AtEnd() const { return at_ == bytes_.size(); }
    [[noreturn]] void Refuse(const std::string& why) const {
        Fatal(ExitStatus::CannotOpen, "# Error: the shard step of " + source_ + " " + why + "\n");
    }

private:
    const std::string& bytes_;
    const std::string& source_;
    std::size_t at_ = 0;
};

/// Bytes of one packed histogram entry and one packed map position.
constexpr std::size_t kEntryBytes = 3 * sizeof(double) + sizeof(std::uint32_t) + 1;
constexpr std::size_t kPositionBytes = 5 * sizeof(double);

[[noreturn]] void RefuseParts(int step, const std::string& why) {
    Fatal(ExitStatus::JoinFailed,
          "# Error: the shards of dose step " + std::to_string(step) + " cannot be merged: " + why + "\n");
}

/// The line of MaxAmorf_vs_Dose.dat after one ion: the ion number of a single
/// run at the same dose and the running maximum of the damage grid.
std::string MaxAmorfLine(double ion, DamageGrid& grid, double& running_max) {
    const double top = grid.MaxDensityOfChanged();
    if (top > running_max) running_max = top;
    char line[96];
    std::snprintf(line, sizeof line, "%lf %lf\n", ion, running_max);
    return line;
}

/// Empties (creates) the files of the working directory that describe the run.
void StartWorkingDirectoryFiles(const Simulation& sim) {
    for (const char* name : {"DDBC.dat", "CrossSectionMartin_vs_Energy"})
        CloseWritten(std::fopen(name, "w"), name);
    const std::string max_amorf_path = sim.OutputDirectory + "/MaxAmorf_vs_Dose.dat";
    CloseWritten(std::fopen(max_amorf_path.c_str(), "w"), max_amorf_path);
}

std::string ReadWholeFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) Fatal(ExitStatus::CannotOpen, "# Error: cannot open the shard file " + name + "\n");
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

}  // namespace

ShardPlan ParseShardPlan(const std::string& text) {
    const auto refuse = [&]() -> ShardPlan {
        Fatal(ExitStatus::BadParameter,
              "# Error: --shard wants J/K, shard J (0 to K-1) of K, not \"" + text + "\"\n");
    };
    const auto slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return refuse();
    const std::string index_text = text.substr(0, slash);
    const std::string count_text = text.substr(slash + 1);
    for (const std::string* part : {&index_text, &count_text})
        if (part->size() > 6 || part->find_first_not_of("0123456789") != std::string::npos) return refuse();
    const int index = std::stoi(index_text);
    const int count = std::stoi(count_text);
    if (count < 1 || index >= count) return refuse();
    return ShardPlan{index, count};
}

std::uint32_t ShardIons(std::uint32_t n_total, int index, int count) {
    const auto k = static_cast<std::uint32_t>(count);
    const auto j = static_cast<std::uint32_t>(index);
    return n_total / k + (j < n_total % k ? 1u : 0u);
}

std::uint32_t ShardFirstIon(std::uint32_t n_total, int index, int count) {
    const auto k = static_cast<std::uint32_t>(count);
    const auto j = static_cast<std::uint32_t>(index);
    return j * (n_total / k) + std::min(j, n_total % k);
}

std::pair<int, int> ShardSeeds(int seed1, int seed2, int index) {
    if (index == 0) return {seed1, seed2};
    const auto wrap = [](long long value, long long range) { return ((value % range) + range) % range; };
    const long long pairs = kSeed1Values * kSeed2Values;
    const long long pair =
        (wrap(seed1, kSeed1Values) * kSeed2Values + wrap(seed2, kSeed2Values) + index * kShardSeedStride) % pairs;
    return {static_cast<int>(pair / kSeed2Values), static_cast<int>(pair % kSeed2Values)};
}

ShardStep CollectShardStep(const Simulation& sim, int step, const ShardPlan& plan, std::uint32_t ions,
                           const std::vector<double>& ion_defects) {
    ShardStep part;
    part.step = step;
    part.shard = plan.index;
    part.shards = plan.count;
    part.ions = ions;
    part.collisions = sim.CollisionCount;
    part.rotations = sim.RotationCount;
    part.distanceSum = sim.DistanceSum;
    part.partnerSum = sim.Engine.PartnerSum;
    part.meanCrossSection = sim.MeanCrossSection;
    for (const std::int32_t atom : sim.ProjectileSpecies()) {
        ShardSpecies species;
        species.atom = atom;
        for (const HistEntry& entry : sim.Histograms[static_cast<std::size_t>(atom)].entries)
            species.entries.push_back(entry);
        const PositionGrid& grid = sim.PositionGrids[static_cast<std::size_t>(atom)];
        for (const PositionEntry& position : grid.entries) species.positions.push_back(position);
        species.notImplantedWeight = grid.notImplantedWeight;
        part.species.push_back(std::move(species));
    }
    part.damageDepthMax = sim.Damage.depthMax;
    part.damageDepthBin = sim.Damage.depthBin;
    part.damage.assign(sim.Damage.density.begin(), sim.Damage.density.end());
    part.ionDefects = ion_defects;
    return part;
}

std::string PackShardStep(const ShardStep& part) {
    ByteWriter out;
    out.PutBytes(kMagic, sizeof kMagic);
    out.Put(kLayoutVersion);
    out.Put(static_cast<std::int32_t>(part.step));
    out.Put(static_cast<std::int32_t>(part.shard));
    out.Put(static_cast<std::int32_t>(part.shards));
    out.Put(part.ions);
    out.Put(part.collisions);
    out.Put(part.rotations);
    out.Put(part.distanceSum);
    out.Put(part.partnerSum);
    out.Put(part.meanCrossSection);
    out.Put(static_cast<std::uint32_t>(part.species.size()));
    for (const ShardSpecies& species : part.species) {
        out.Put(static_cast<std::int32_t>(species.atom));
        out.Put(static_cast<std::uint32_t>(species.entries.size()));
        for (const HistEntry& entry : species.entries) {
            out.Put(entry.depth);
            out.Put(entry.weight);
            out.Put(entry.second);
            out.Put(entry.ion);
            out.Put(static_cast<std::uint8_t>(entry.fate));
        }
        out.Put(static_cast<std::uint32_t>(species.positions.size()));
        for (const PositionEntry& position : species.positions) {
            out.Put(position.x);
            out.Put(position.y);
            out.Put(position.z);
            out.Put(position.weight);
            out.Put(position.distance);
        }
        out.Put(species.notImplantedWeight);
    }
    out.Put(part.damageDepthMax);
    out.Put(part.damageDepthBin);
    out.Put(static_cast<std::uint32_t>(part.damage.size()));
    out.PutBytes(part.damage.data(), part.damage.size() * sizeof(float));
    out.Put(static_cast<std::uint32_t>(part.ionDefects.size()));
    out.PutBytes(part.ionDefects.data(), part.ionDefects.size() * sizeof(double));
    return out.Take();
}

ShardStep UnpackShardStep(const std::string& bytes, const std::string& source) {
    ByteReader in(bytes, source);
    char magic[sizeof kMagic];
    in.GetBytes(magic, sizeof magic);
    if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) in.Refuse("is not a shard step");
    if (in.Get<std::uint32_t>() != kLayoutVersion) in.Refuse("has another layout version");
    ShardStep part;
    part.step = in.Get<std::int32_t>();
    part.shard = in.Get<std::int32_t>();
    part.shards = in.Get<std::int32_t>();
    part.ions = in.Get<std::uint32_t>();
    part.collisions = in.Get<std::uint32_t>();
    part.rotations = in.Get<std::uint32_t>();
    part.distanceSum = in.Get<long double>();
    part.partnerSum = in.Get<long double>();
    part.meanCrossSection = in.Get<double>();
    const std::uint32_t species_count = in.GetCount(3 * sizeof(std::uint32_t) + sizeof(double));
    for (std::uint32_t s = 0; s < species_count; ++s) {
        ShardSpecies species;
        species.atom = in.Get<std::int32_t>();
        if (species.atom < 1 || species.atom > kMaxAtoms) in.Refuse("names no atom");
        const std::uint32_t entries = in.GetCount(kEntryBytes);
        species.entries.reserve(entries);
        for (std::uint32_t i = 0; i < entries; ++i) {
            HistEntry entry;
            entry.depth = in.Get<double>();
            entry.weight = in.Get<double>();
            entry.second = in.Get<double>();
            entry.ion = in.Get<std::uint32_t>();
            const auto fate = in.Get<std::uint8_t>();
            if (fate >= kIonFates) in.Refuse("holds an ion of no fate");
            entry.fate = static_cast<IonFate>(fate);
            species.entries.push_back(entry);
        }
        const std::uint32_t positions = in.GetCount(kPositionBytes);
        species.positions.reserve(positions);
        for (std::uint32_t i = 0; i < positions; ++i) {
            PositionEntry position;
            position.x = in.Get<double>();
            position.y = in.Get<double>();
            position.z = in.Get<double>();
            position.weight = in.Get<double>();
            position.distance = in.Get<double>();
            species.positions.push_back(position);
        }
        species.notImplantedWeight = in.Get<double>();
        part.species.push_back(std::move(species));
    }
    part.damageDepthMax = in.Get<float>();
    part.damageDepthBin = in.Get<float>();
    const std::uint32_t cells = in.GetCount(sizeof(float));
    if (cells != DamageGrid::kCells) in.Refuse("holds no whole damage grid");
    part.damage.resize(cells);
    in.GetBytes(part.damage.data(), cells * sizeof(float));
    part.ionDefects.resize(in.GetCount(sizeof(double)));
    in.GetBytes(part.ionDefects.data(), part.ionDefects.size() * sizeof(double));
    if (!in.AtEnd()) in.Refuse("goes on after its end");
    return part;
}

void MergeShardSteps(Simulation& sim, int step, std::vector<ShardStep> parts, DamageGrid& merged) {
    std::sort(parts.begin(), parts.end(),
              [](const ShardStep& a, const ShardStep& b) { return a.shard < b.shard; });
    const int shards = static_cast<int>(parts.size());
    const auto n_total = static_cast<std::uint32_t>(sim.NTotal);
    const std::vector<std::int32_t> atoms = sim.ProjectileSpecies();
    if (parts.empty()) RefuseParts(step, "there are none");
    for (int j = 0; j < shards; ++j) {
        const ShardStep& part = parts[static_cast<std::size_t>(j)];
        const std::string which = "shard " + std::to_string(part.shard) + " of " + std::to_string(part.shards);
        if (part.step != step) RefuseParts(step, which + " is of step " + std::to_string(part.step));
        if (part.shards != shards || part.shard != j)
            RefuseParts(step, "they are not shards 0 to " + std::to_string(shards - 1) + " of " +
                                  std::to_string(shards) + " (" + which + ")");
        if (part.ions != ShardIons(n_total, j, shards) || part.ionDefects.size() != part.ions)
            RefuseParts(step, which + " ran " + std::to_string(part.ions) + " ions, not its share of " +
                                  std::to_string(n_total));
        if (part.species.size() != atoms.size())
            RefuseParts(step, which + " holds other species than the step");
        for (std::size_t s = 0; s < atoms.size(); ++s)
            if (part.species[s].atom != atoms[s]) RefuseParts(step, which + " holds other species than the step");
    }

    // Histograms and maps: every shard's entries in shard order, as a single
    // run that ran the shards one after the other would hold them.
    const auto k = static_cast<double>(shards);
    for (const std::int32_t atom : atoms) {
        sim.Histograms[static_cast<std::size_t>(atom)].entries.Clear();
        sim.PositionGrids[static_cast<std::size_t>(atom)].Clear();
    }
    sim.CollisionCount = 0;
    sim.RotationCount = 0;
    sim.DistanceSum = 0.0L;
    sim.Engine.PartnerSum = 0.0L;
    double cross_section_sum = 0.0;
    std::uint32_t first_ion = 0;
    for (const ShardStep& part : parts) {
        for (const ShardSpecies& species : part.species) {
            Hist& hist = sim.Histograms[static_cast<std::size_t>(species.atom)];
            for (const HistEntry& entry : species.entries)
                hist.Add(entry.depth, entry.weight / k, entry.second, entry.ion + first_ion, entry.fate);
            PositionGrid& grid = sim.PositionGrids[static_cast<std::size_t>(species.atom)];
            for (const PositionEntry& p : species.positions)
                grid.AddPosition(p.x, p.y, p.z, p.weight / k, p.distance);
            grid.notImplantedWeight += species.notImplantedWeight / k;
        }
        sim.CollisionCount += part.collisions;
        sim.RotationCount += part.rotations;
        sim.DistanceSum += part.distanceSum;
        sim.Engine.PartnerSum += part.partnerSum;
        cross_section_sum += part.meanCrossSection * static_cast<double>(part.ions);
        first_ion += part.ions;
    }
    sim.IonNumber = n_total + 1;
    // The mean cross-section over every ion of the step (one shard: its own, as it is).
    sim.MeanCrossSection = shards == 1 ? parts.front().meanCrossSection
                                       : cross_section_sum / static_cast<double>(n_total);

    // Damage: each shard's grid on the longest depth axis, averaged cell by cell.
    const ShardStep* longest = &parts.front();
    for (const ShardStep& part : parts)
        if (part.damageDepthMax > longest->damageDepthMax) longest = &part;
    auto grid = std::make_unique<DamageGrid>(merged);
    std::vector<double> sum(DamageGrid::kCells, 0.0);
    for (const ShardStep& part : parts) {
        std::copy(part.damage.begin(), part.damage.end(), grid->density.begin());
        grid->depthMax = part.damageDepthMax;
        grid->depthBin = part.damageDepthBin;
        if (part.damageDepthMax < longest->damageDepthMax) grid->Grow(static_cast<double>(longest->damageDepthMax));
        for (std::size_t i = 0; i < DamageGrid::kCells; ++i) sum[i] += static_cast<double>(grid->density[i]);
    }
    for (std::size_t i = 0; i < DamageGrid::kCells; ++i) merged.density[i] = static_cast<float>(sum[i] / k);
    merged.MarkAllChanged();
    merged.depthMin = 0.0f;
    merged.depthMax = longest->damageDepthMax;
    merged.depthBin = longest->damageDepthBin;
}

void WriteMergedStep(Simulation& sim, int step, std::vector<ShardStep> parts, RunRecord& record) {
    std::sort(parts.begin(), parts.end(),
              [](const ShardStep& a, const ShardStep& b) { return a.shard < b.shard; });
    auto merged = std::make_unique<DamageGrid>(sim.Damage);
    merged->SetOutputDirectory(sim.OutputDirectory);

    // Defects per ion in the order of the ions of the step, on the weight of
    // a single-process ion.
    const auto k = static_cast<double>(parts.size());
    std::vector<double> defects;
    for (const ShardStep& part : parts)
        for (const double d : part.ionDefects) defects.push_back(d / k);
    MergeShardSteps(sim, step, std::move(parts), *merged);
    {
        std::FILE* file = std::fopen("DDBC.dat", "a");
        if (file != nullptr)
            for (const double d : defects) std::fprintf(file, "%lf\n", d);
        CloseWritten(file, "DDBC.dat");
    }

    // The step's files as a single run writes them, with the averaged damage.
    std::swap(sim.Damage, *merged);
    StepStatistics(sim, step);
    record.AddStep(sim, step);
    record.Write(sim);
    std::swap(sim.Damage, *merged);
}

std::string ShardStepFileName(int step, int index, int count) {
    char name[96];
    std::snprintf(name, sizeof name, "shard-%d-of-%d.step-%02d.bin", index, count, step);
    return name;
}

void RunShardedSimulation(Simulation& sim, int argc, char** argv, const ShardPlan& plan,
                          Communicator* communicator) {
    const bool writes_outputs = communicator != nullptr && communicator->Rank() == 0;
    RunRecord record;
    record.Start(argc, argv);
    record.SetShards(plan.count);

    // 1. Set-up with the shard's own seeds; the first rank first, so that it
    //    alone computes the tables missing from the caches.
    const int seed1 = sim.Seed1;
    const int seed2 = sim.Seed2;
    std::tie(sim.Seed1, sim.Seed2) = ShardSeeds(seed1, seed2, plan.index);
    if (communicator != nullptr && communicator->Rank() != 0) communicator->Barrier();
    RunSetup(sim, argc, argv, true, writes_outputs);
    if (communicator != nullptr && communicator->Rank() == 0) communicator->Barrier();
    sim.Seed1 = seed1;
    sim.Seed2 = seed2;

    // 2. What a shard writes while its ions run (the damage file, profiles
    //    every REInterval ions) goes to a directory of its own, removed at
    //    the end: only the merged step is written as the run's output, once
    //    every shard has handed its part on.  Rank 0's damage curve is kept
    //    until then too.
    const std::string output_directory = sim.OutputDirectory;
    const std::string scratch = output_directory + "/.shard-" + std::to_string(plan.index);
    std::error_code error;
    fs::create_directories(scratch, error);
    if (error || !fs::is_directory(scratch))
        Fatal(ExitStatus::CannotWrite, "# Error: cannot create the shard directory " + scratch + "\n");
    // A shard that fails takes its scratch files with it: nothing half-done
    // stays in the output directory.
    struct RemovedOnExit {
        std::string path;
        ~RemovedOnExit() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } const scratch_guard{scratch};

    if (writes_outputs) StartWorkingDirectoryFiles(sim);
    const std::string max_amorf_path = output_directory + "/MaxAmorf_vs_Dose.dat";
    double running_max = 0.0;
    std::vector<double> ion_defects;
    sim.IonDefects = &ion_defects;

    int step = 1;
    for (const ImplantRecord& implant : sim.ImplantList) {
        // 3. The shard's share of the step, each ion K times the weight of a
        //    single-process ion.
        sim.OutputDirectory = scratch;
        BeginDoseStep(sim, implant, step);
        const auto n_total = static_cast<std::uint32_t>(sim.NTotal);
        const std::uint32_t ions = ShardIons(n_total, plan.index, plan.count);
        const double single_weight = sim.WEffective;
        sim.WEffective = single_weight * plan.count;
        if (writes_outputs || communicator == nullptr) sim.Err() << "####N_total= " << n_total << '\n';
        ion_defects.clear();
        std::string max_amorf_lines;
        for (std::uint32_t i = 1; i <= ions; ++i) {
            RunIon(sim);
            EndOfIon(sim);
            if (writes_outputs)
                max_amorf_lines += MaxAmorfLine(1.0 + static_cast<double>(i) * plan.count, sim.Damage, running_max);
        }
        sim.WEffective = single_weight;
        sim.OutputDirectory = output_directory;
        const ShardStep part = CollectShardStep(sim, step, plan, ions, ion_defects);

        // 4. The merge and the outputs, or the shard's file.
        if (communicator == nullptr) {
            WriteFileAtomically(output_directory + "/" + ShardStepFileName(step, plan.index, plan.count),
                                PackShardStep(part));
            sim.StoppingTables.Release();
        } else {
            if (writes_outputs) record.NoteTables(sim);
            const std::vector<std::string> packed = communicator->Gather(PackShardStep(part));
            if (writes_outputs) {
                std::vector<ShardStep> parts;
                for (std::size_t rank = 0; rank < packed.size(); ++rank)
                    parts.push_back(UnpackShardStep(packed[rank], "rank " + std::to_string(rank)));
                WriteMergedStep(sim, step, std::move(parts), record);
                std::FILE* file = std::fopen(max_amorf_path.c_str(), "a");
                if (file != nullptr) std::fputs(max_amorf_lines.c_str(), file);
                CloseWritten(file, max_amorf_path);
            } else {
                sim.StoppingTables.Release();
            }
            // No shard goes on before the step's files are whole: a shard that
            // fails later cannot stop their writing half-way.
            communicator->Barrier();
        }
        ++step;
    }
    sim.IonDefects = nullptr;

    if (writes_outputs) {
        JoinSplitting(sim);
        record.Complete();
        record.Write(sim);
    }
}

void MergeShardFiles(Simulation& sim, int argc, char** argv, const std::vector<std::string>& files) {
    RunRecord record;
    record.Start(argc, argv);
    RunSetup(sim, argc, argv, false, false);

    std::map<int, std::vector<ShardStep>> steps;
    for (const std::string& name : files) {
        ShardStep part = UnpackShardStep(ReadWholeFile(name), name);
        record.SetShards(part.shards);
        steps[part.step].push_back(std::move(part));
    }
    StartWorkingDirectoryFiles(sim);

    int step = 1;
    for (const ImplantRecord& implant : sim.ImplantList) {
        BeginDoseStep(sim, implant, step);
        auto found = steps.find(step);
        if (found == steps.end()) RefuseParts(step, "no file holds it");
        WriteMergedStep(sim, step, std::move(found->second), record);
        steps.erase(found);
        ++step;
    }
    if (!steps.empty()) RefuseParts(steps.begin()->first, "the input has no such step");
    JoinSplitting(sim);
    record.Complete();
    record.Write(sim);
}

}  // namespace quarnix
