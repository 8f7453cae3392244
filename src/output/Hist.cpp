#include "output/Hist.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "output/ProfileNames.h"
#include "util/Error.h"
#include "util/Ratio.h"
#include "util/WrittenFile.h"

namespace quarnix {

namespace {

/// Halvings per decade, log2(10), to the precision the level count has
/// always been computed with (changing it would move the level boundaries).
constexpr double kHalvingsPerDecade = 3.321928095;

/// Error of an empty bin: large enough that its band fills any log plot.
constexpr double kEmptyBinError = 1e10;

/// factor × value, written as +0 when the factor is 0 (an empty bin's bound
/// would otherwise print as "-0").
double Scaled(double factor, double value) { return factor == 0.0 ? 0.0 : factor * value; }

}  // namespace

void Hist::Initialize(std::int32_t rareEvent, double maxDepth, double stepDose, double atomsOfSpeciesPerIon) {
    dose = stepDose;
    atomsPerIon = atomsOfSpeciesPerIon;
    RareEvent = rareEvent;
    if (rareEvent < 0) Fatal(ExitStatus::RareEventLevel, "# Error: Hist::Initialize, RareEvent < 0\n");

    // Each level halves the weight, so RareEvent decades need log2(10) levels each.
    const double level_count = std::trunc(static_cast<double>(rareEvent) * kHalvingsPerDecade);
    if (level_count > kMaxLevels)
        Fatal(ExitStatus::RareEventLevel,
              "# Error: Hist::Initialize, Max number of orders of magnitude reached\n");
    levels = static_cast<std::int32_t>(level_count);

    // The cascade's energy splitting reads these before the first profile.
    largestDepth = 1.0;
    smallestDepth = 0.0;

    // Evenly spaced split depths until the first profile moves them.
    for (int i = 0; i < levels; ++i) splitDepths[i] = (i + 1) * maxDepth / levels;

    depthProfile.fill(0.0);
    secondProfile.fill(0.0);
    entries.Clear();
}

void Hist::BuildProfile() {
    depthProfile.fill(0.0);
    secondProfile.fill(0.0);
    countsErrors.fill(0.0);
    outsideWeight = 0.0;
    fateWeight.fill(0.0);
    fateCount.fill(0);
    largestDepth = 0.0;
    smallestDepth = 1e10;
    largestSecond = 0.0;

    // Pass 1: extremes of the implanted entries.  Both largest values start
    // at 0, so neither is negative.
    for (const HistEntry& entry : entries) {
        if (entry.fate != IonFate::Implanted) continue;
        largestDepth = std::max(largestDepth, entry.depth);
        smallestDepth = std::min(smallestDepth, entry.depth);
        largestSecond = std::max(largestSecond, entry.second);
    }

    // Pass 2: bins are hundredths of the largest value, so the entry at the
    // largest value lands in bin 100.  A zero extent (every entry at depth 0,
    // or nothing travelled) leaves one meaningful place, bin 0.
    //
    // The error of a bin comes from the spread of what the simulated ions put
    // there: split copies of one ion are not independent, so each ion's
    // summed weight in the bin is one sample, and the variance of the bin is
    // the sum of their squares.
    std::array<double, kBins> variance{};
    std::array<double, kBins> ion_weight{};
    std::array<std::uint32_t, kBins> ion_of_bin{};
    std::array<bool, kBins> bin_used{};
    std::array<int, kBins> entries_in_bin{};
    realIons = 0.0;
    for (const HistEntry& entry : entries) {
        realIons += entry.weight;
        bool outside = entry.fate != IonFate::Implanted;
        int depth_bin = 0;
        if (!outside) {
            if (largestDepth > 0.0) {
                const double bin = std::floor(100.0 * entry.depth / largestDepth);
                if (bin >= 0.0)
                    depth_bin = static_cast<int>(std::min(bin, 100.0));
                else
                    outside = true;  // in front of the surface (a NaN depth lands here too)
            } else {
                outside = !(entry.depth >= 0.0);
            }
        }
        const auto fate = static_cast<std::size_t>(
            outside && entry.fate == IonFate::Implanted ? IonFate::Backscattered : entry.fate);
        fateWeight[fate] += entry.weight;
        ++fateCount[fate];
        if (outside) {
            outsideWeight += entry.weight;
            continue;
        }

        int second_bin = 0;
        if (largestSecond > 0.0) {
            const double bin = std::trunc(100.0 * entry.second / largestSecond);
            if (bin > 0.0) second_bin = static_cast<int>(std::min(bin, 100.0));
        }
        const auto b = static_cast<std::size_t>(depth_bin);
        depthProfile[b] += entry.weight;
        secondProfile[static_cast<std::size_t>(second_bin)] += entry.weight;
        ++entries_in_bin[b];
        if (bin_used[b] && ion_of_bin[b] != entry.ion) {
            variance[b] += ion_weight[b] * ion_weight[b];
            ion_weight[b] = 0.0;
        }
        bin_used[b] = true;
        ion_of_bin[b] = entry.ion;
        ion_weight[b] += entry.weight;
    }
    for (int i = 0; i < kBins; ++i) variance[i] += ion_weight[i] * ion_weight[i];

    // Statistical error of a bin (an empty bin's fills any log plot); bin 100
    // keeps its count.
    for (int i = 0; i < kBins - 1; ++i)
        countsErrors[i] = entries_in_bin[i] != 0 ? std::sqrt(variance[i]) : kEmptyBinError;
    countsErrors[kBins - 1] = entries_in_bin[kBins - 1];
}

void Hist::PrintFates(std::ostream& out, int species) const {
    static constexpr const char* kNames[kIonFates] = {"implanted", "backscattered", "transmitted",
                                                       "not followed (MaxDepth or iteration limit)"};
    out << "Projectile " << species << " ions:";
    for (int f = 0; f < kIonFates; ++f) {
        char share[32];
        std::snprintf(share, sizeof share, "%.2f", 100.0 * RatioOrZero(fateWeight[f], realIons));
        out << (f == 0 ? " " : ", ") << kNames[f] << ' ' << fateCount[f] << " (" << share << " %)";
    }
    out << '\n';
}

void Hist::UpdateSplitDepths() {
    // Without a depth range there is nothing to place the depths by: they
    // keep their values.
    const double bin_width = largestSecond * 0.01;
    if (!(bin_width > 0.0)) return;
    for (int level = 0; level < levels; ++level) {
        // Zone i + 1 should receive half the ions of zone i: level i sits where
        // 1/2, 3/4, 7/8, … of the weight has been collected.
        const double target = (1.0 - std::pow(0.5, level + 1)) * realIons;
        int bin = 100;
        double sum = 0.0;
        for (int j = 0; j < kBins - 1; ++j) {
            sum += secondProfile[j];
            if (sum > target) {
                bin = j;
                break;
            }
        }
        // The start of the bin before the crossing: −0.01 × largest when bin 0 crosses.
        splitDepths[level] = (bin - 1) * largestSecond * 0.01;
        // Depths stay strictly increasing, a bin apart at least: levels that
        // fell on one depth would split an ion several times over at once.
        if (level > 0 && !(splitDepths[level] >= splitDepths[level - 1] + bin_width))
            splitDepths[level] = splitDepths[level - 1] + bin_width;
    }
}

void Hist::SaveREDepths(const std::string& outputDirectory, int species, std::uint32_t ionNumber,
                        std::FILE* plotPipe) const {
    const std::string name = outputDirectory + "/RE_Depths." + TwoDigits(species);
    std::FILE* file = std::fopen(name.c_str(), "a+");
    if (file == nullptr) Fatal(ExitStatus::CannotWrite, "# ERROR, I can not write in " + name + "\n");
    std::fprintf(file, "%d\t", static_cast<int>(ionNumber));
    for (int i = 0; i < levels; ++i) std::fprintf(file, "%g\t", splitDepths[i] * 0.1);  // Å → nm
    std::fprintf(file, "\n");
    CloseWritten(file, name);

    if (plotPipe == nullptr) return;  // the plotting program was not started
    std::fprintf(plotPipe, "set title \"Split. zones = %d\"\n", levels + 1);
    std::fprintf(plotPipe, "set xlabel \"Times\"\n");
    std::fprintf(plotPipe, "set ylabel \"Depth (nm)\"\n");
    std::fprintf(plotPipe, "set nolog y\n");
    std::fprintf(plotPipe, "set data style lines\n");
    // Column 1 is the ion number; columns 2 .. n + 1 the split depths.
    std::fprintf(plotPipe, "plot \"%s\" notitle", name.c_str());
    for (int column = 3; column <= levels + 1; ++column)
        std::fprintf(plotPipe, ",\"%s\" u 1:%d notitle", name.c_str(), column);
    std::fprintf(plotPipe, "\n");
    std::fflush(plotPipe);
}

void Hist::SaveHisto(const std::string& outputDirectory, int species, const std::string& prefix,
                     bool fullDoseOutput, std::uint32_t ionNumber, std::uint32_t plannedIons) const {
    // A bin is largestDepth / 100 deep and 1e8 turns Å into cm, so factor ×
    // (summed weight of a bin) is a concentration in at/cm³ for the full dose.
    double factor = RatioOrZero(SpeciesDose() * 100.0 * 1e8, realIons * largestDepth);
    if (!fullDoseOutput)
        factor = factor * RatioOrZero(static_cast<double>(ionNumber), static_cast<double>(plannedIons));

    const std::string name = ProfileFileName(outputDirectory, prefix, species);
    std::ostringstream out;

    out << "# " << ionNumber << " " << realIons << " " << VirtualIons() << " " << Scaled(factor, outsideWeight)
        << "\n";
    for (int i = 0; i < kBins - 1; ++i) {
        const double weight = depthProfile[i];
        const double error = countsErrors[i];
        out << i * largestDepth * 0.01 * 0.1 << " " << Scaled(factor, weight) << " "
            << Scaled(factor, weight - error) << " " << Scaled(factor, weight + error) << "\n";
    }
    WriteTextFile(name, out.str(), "# Error: SaveHisto, Can't create " + name + "\n");
}

void Hist::SaveHistoR(const std::string& outputDirectory, int species, const std::string& prefix) const {
    const double factor = RatioOrZero(RatioOrZero(SpeciesDose() * 100.0, realIons) * 1e8, largestSecond);

    const std::string name = outputDirectory + "/.D_" + prefix + "_" + TwoDigits(species);
    std::ostringstream out;

    out << "#  Real ions = NumberOfImplants*EffectiveWeigth, Virtual ions\n";
    out << "# " << realIons << " " << VirtualIons() << "\n";
    out << "#  Distance_travelled(nm), Conc. (at/cm^3\n";
    for (int i = 0; i < kBins - 1; ++i)
        out << i * largestSecond * 0.01 * 0.1 << " " << Scaled(factor, secondProfile[i]) << "\n";
    WriteTextFile(name, out.str(), "# Error: SaveHistoR, Can't create " + name + "\n");
}

void Hist::PrintIonCounts(std::ostream& out, int species) const {
    out << "\nProjectile " << species << ",\tReal ions = " << realIons << ",\tVirtual ions = " << VirtualIons()
        << "\n";
}

}  // namespace quarnix
