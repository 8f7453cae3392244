#include "validate/Overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "plot/GnuplotScript.h"
#include "plot/RunSummary.h"
#include "util/Format.h"

namespace quarnix::validate {

namespace {

constexpr int kColumns = 3;
constexpr int kPanelWidth = 640;
constexpr int kPanelHeight = 460;

/// Depth below which a share `q` of the implanted weight lies.
double DepthQuantile(const std::vector<FinishedIon>& ions, double q) {
    std::vector<std::pair<double, double>> sorted;
    double total = 0.0;
    for (const FinishedIon& ion : ions) {
        if (ion.fate != IonFate::Implanted) continue;
        sorted.emplace_back(ion.depth_nm, ion.weight);
        total += ion.weight;
    }
    if (sorted.empty()) return 0.0;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0.0;
    for (const auto& [depth, weight] : sorted) {
        sum += weight;
        if (sum >= q * total) return depth;
    }
    return sorted.back().first;
}

}  // namespace

std::string BuildOverlayScript(const Suite& suite, const std::map<std::string, std::vector<FinishedIon>>& ions,
                               const std::map<std::string, RunStatistics>& runs,
                               const std::vector<ReferenceMoments>& references, const std::string& png_name,
                               const std::string& title) {
    std::vector<const SuitePanel*> panels;
    for (const SuitePanel& panel : suite.panels) {
        const bool any = std::any_of(panel.cases.begin(), panel.cases.end(),
                                     [&](const std::string& c) { return runs.count(c) && ions.count(c); });
        if (any) panels.push_back(&panel);
    }
    if (panels.empty()) return {};

    const int count = static_cast<int>(panels.size());
    const int columns = std::min(kColumns, count);
    const int rows = (count + columns - 1) / columns;
    std::ostringstream s;
    s << "# quarnix-validate: depth profiles of the validation runs\n"
      << "set encoding utf8\n"
      << "set terminal pngcairo size " << columns * kPanelWidth << "," << rows * kPanelHeight + 40
      << " enhanced font 'sans,10' background '#ffffff'\n"
      << "set output " << plot::QuoteGnuplot(png_name) << "\n";

    // Data blocks first: a block cannot be defined inside the multiplot.
    std::map<std::string, std::string> block_of;
    std::map<std::string, double> floor_of;
    for (const SuitePanel* panel : panels) {
        double bin = 1e30, top = 0.0;
        for (const ReferenceKey& key : panel->references) {
            const ReferenceMoments* ref = FindReference(references, key.target, key.ion, key.energy_keV, key.source);
            if (ref != nullptr) top = std::max(top, ref->rp_nm + 3.0 * ref->straggle_nm);
        }
        long most_ions = 1;
        for (const std::string& name : panel->cases) {
            const auto run = runs.find(name);
            const auto list = ions.find(name);
            if (run == runs.end() || list == ions.end()) continue;
            bin = std::min(bin, std::max(0.2, run->second.straggle_nm.value / 5.0));
            const double reach = panel->log_scale ? DepthQuantile(list->second, 0.999)
                                                  : run->second.rp_nm.value + 4.0 * run->second.straggle_nm.value;
            top = std::max(top, reach);
            most_ions = std::max(most_ions, run->second.implanted);
        }
        // A log axis reaches down to about half an ion in a bin.
        floor_of[panel->title] = std::pow(10.0, std::floor(std::log10(0.5 / (static_cast<double>(most_ions) * bin))));
        for (const std::string& name : panel->cases) {
            if (block_of.count(name + "@" + panel->title)) continue;
            const auto list = ions.find(name);
            if (list == ions.end() || !runs.count(name)) continue;
            const std::string block = Format("$p%zu", block_of.size());
            block_of[name + "@" + panel->title] = block;
            s << block << " << EOD\n";
            for (const DensityBin& b : DepthDensity(list->second, bin, top * 1.05))
                s << Format("%.6g %.6g\n", b.centre_nm, b.per_nm);
            s << "EOD\n";
        }
    }

    s << "set multiplot layout " << rows << "," << columns << " title "
      << plot::QuoteGnuplot(plot::PrintableText(title)) << " noenhanced\n"
      << "gauss(x, m, s) = exp(-0.5 * ((x - m) / s)**2) / (s * sqrt(2 * pi))\n";
    for (const SuitePanel* panel : panels) {
        s << "reset\n"
          << "set title " << plot::QuoteGnuplot(plot::PrintableText(panel->title)) << " noenhanced\n"
          << "set xlabel 'depth (nm)'\nset ylabel 'implanted ions per nm'\n"
          << "set grid lc rgb '#d9d9d9'\nset key top right noenhanced font ',8'\nset xrange [0:*]\n";
        if (panel->log_scale)
            s << "set logscale y\nset format y '10^{%L}'\nset yrange [" << Format("%g", floor_of[panel->title])
              << ":*]\n";
        std::vector<std::string> curves;
        std::size_t colour = 0;
        for (const std::string& name : panel->cases) {
            const auto block = block_of.find(name + "@" + panel->title);
            if (block == block_of.end()) continue;
            const RunStatistics& run = runs.at(name);
            curves.push_back(block->second + " using 1:($2 > 0 ? $2 : NaN) with lines lw 2 lc rgb '" +
                             plot::SpeciesColour(colour++) + "' title " +
                             plot::QuoteGnuplot(plot::PrintableText(
                                 name + Format(" (Rp %.1f nm, %ld ions)", run.rp_nm.value, run.simulated))));
        }
        for (const ReferenceKey& key : panel->references) {
            const ReferenceMoments* ref = FindReference(references, key.target, key.ion, key.energy_keV, key.source);
            if (ref == nullptr) continue;
            curves.push_back(Format("gauss(x, %.6g, %.6g) with lines dt 2 lw 2 lc rgb '%s' title ", ref->rp_nm,
                                    ref->straggle_nm, key.source == "peer" ? "#000000" : "#7f7f7f") +
                             plot::QuoteGnuplot(plot::PrintableText(
                                 Format("%s: Gaussian of Rp %.1f, dRp %.1f nm", key.source.c_str(), ref->rp_nm,
                                        ref->straggle_nm))));
        }
        s << "set samples 400\nplot ";
        for (std::size_t i = 0; i < curves.size(); ++i) s << (i ? ", \\\n     " : "") << curves[i];
        s << "\n";
    }
    s << "unset multiplot\nset output\n";
    return s.str();
}

}  // namespace quarnix::validate
