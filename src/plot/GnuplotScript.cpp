#include "plot/GnuplotScript.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "plot/Moments.h"
#include "plot/RunSummary.h"

namespace quarnix::plot {

namespace {

/// Colours that stay apart on white, in print and for the usual colour
/// blindnesses (the first eight: Okabe & Ito, "Color Universal Design", 2008).
constexpr const char* kColours[] = {"#0072b2", "#d55e00", "#009e73", "#cc79a7", "#e69f00",
                                    "#56b4e9", "#000000", "#f0e442", "#7f7f7f", "#8c564b"};

/// Most lines of MaxAmorf_vs_Dose.dat put in a figure: one per ion is far more
/// than a figure resolves.
constexpr std::size_t kMaxAmorfPoints = 4000;

/// Å⁻³ per atoms/cm³.
constexpr double kPerA3PerCm3 = 1e-24;

template <typename... Args>
std::string Format(const char* format, Args... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

/// A number for a data block; NaN leaves a gap in the curve.
std::string Number(double value) {
    if (!std::isfinite(value)) return "NaN";
    return Format("%.9g", value);
}

/// A number for a log axis: gaps for what a log axis cannot show.
std::string Positive(double value) { return value > 0.0 && std::isfinite(value) ? Number(value) : "NaN"; }

/// Decades around the positive values of a log axis.
struct LogRange {
    double smallest = std::numeric_limits<double>::infinity();
    double largest = 0.0;
    void Add(double value) {
        if (!(value > 0.0) || !std::isfinite(value)) return;
        smallest = std::min(smallest, value);
        largest = std::max(largest, value);
    }
    bool Empty() const { return !(largest > 0.0); }
    double Low() const { return std::pow(10.0, std::floor(std::log10(smallest))); }
    double High() const { return std::pow(10.0, std::ceil(std::log10(largest * 1.5))); }
};

/// The upper end of a linear axis from 0 that shows `largest`.
double LinearTop(double largest) { return largest > 0.0 && std::isfinite(largest) ? largest * 1.08 : 1.0; }

std::string DataBlockName(const Profile& p) {
    switch (p.kind) {
        case ProfileKind::Step: return Format("$step_%02d_%02d", p.number, p.species);
        case ProfileKind::Joined: return Format("$joined_%02d_%02d", p.number, p.species);
        case ProfileKind::Running: return Format("$running_%02d", p.species);
    }
    return "$profile";
}

/// Width of a profile's bins, nm (0 with a single row).
double BinWidth(const Profile& p) { return p.rows.size() >= 2 ? p.rows[1].depth_nm - p.rows[0].depth_nm : 0.0; }

bool HasData(const Profile& p) {
    return std::any_of(p.rows.begin(), p.rows.end(),
                       [](const ProfileRow& r) { return r.concentration > 0.0 && std::isfinite(r.concentration); });
}

class ScriptWriter {
public:
    explicit ScriptWriter(const RunContents& run) : run_(run) {
        std::set<int> species;
        for (const auto* list : {&run.step_profiles, &run.joined_profiles, &run.running_profiles})
            for (const Profile& p : *list) species.insert(p.species);
        for (const PearsonCurves& c : run.pearson) species.insert(c.species);
        std::size_t n = 0;
        for (int s : species) colour_[s] = SpeciesColour(n++);
        std::filesystem::path dir = run.dir.lexically_normal();
        if (dir.filename().empty()) dir = dir.parent_path();
        run_name_ = PrintableText(dir.filename().string());
    }

    PlotScript Build() {
        s_ << "# quarnix-plot: figures of " << QuoteGnuplot(run_name_) << "\n";
        s_ << "set encoding utf8\n";
        ProfilesFigure();
        PearsonFigure();
        DamageFigure();
        AmorphizationFigure();
        script_.text = s_.str();
        return script_;
    }

private:
    // -----------------------------------------------------------------------
    // Script pieces

    void Terminal(const FigureFile& file, bool svg = false) {
        if (svg) {
            s_ << "set terminal svg size " << file.width << "," << file.height
               << " enhanced font 'sans,12' background '#ffffff'\n";
        } else {
            s_ << "set terminal pngcairo size " << file.width << "," << file.height
               << " enhanced font 'sans,11' background '#ffffff'\n";
        }
        s_ << "set output " << QuoteGnuplot(file.name) << "\n";
        script_.outputs.emplace_back(file.name);
    }

    void Begin(const FigureFile& file, const std::string& title) {
        s_ << "\n# " << file.name << "\nreset\n";
        Terminal(file);
        s_ << "set title " << QuoteGnuplot(title + ": " + run_name_) << " noenhanced\n"
           << "set grid lc rgb '#d9d9d9'\n"
           << "set key noenhanced\n";
    }

    void LogAxis(const LogRange& y) {
        s_ << "set logscale y\nset format y '10^{%L}'\n"
           << "set yrange [" << Number(y.Low()) << ":" << Number(y.High()) << "]\n";
    }

    /// A profile as the outline of its histogram: each non-empty bin a
    /// plateau from its start to its end, with the error band as a box
    /// around it; an empty bin breaks the line (a log axis has no zero).
    /// Columns: depth, concentration, lower and upper bound of the band; the
    /// lower bound of a bin holding a single ion is 0, drawn at `floor`.
    void ProfileBlock(const Profile& p, double floor) {
        const std::string name = DataBlockName(p);
        if (!defined_.insert(name).second) return;
        const double width = BinWidth(p);
        s_ << name << " << EOD\n";
        bool gap = true;
        for (const ProfileRow& r : p.rows) {
            if (!(r.concentration > 0.0) || !std::isfinite(r.concentration)) {
                if (!gap) s_ << Number(r.depth_nm) << " NaN NaN NaN\n";
                gap = true;
                continue;
            }
            const std::string values = ' ' + Number(r.concentration) + ' ' + Number(std::max(r.lower, floor)) +
                                       ' ' + Number(std::max(r.upper, r.concentration)) + '\n';
            s_ << Number(r.depth_nm) << values << Number(r.depth_nm + width) << values;
            gap = false;
        }
        s_ << "EOD\n";
    }

    const std::string& Colour(int species) { return colour_[species]; }

    // -----------------------------------------------------------------------
    // profiles.png and profiles.svg: every step profile with its error band,
    // the joined profiles over them, a running profile where no step ended.

    void ProfilesFigure() {
        std::vector<const Profile*> shown;
        for (const auto* list : {&run_.step_profiles, &run_.running_profiles, &run_.joined_profiles})
            for (const Profile& p : *list)
                if (HasData(p)) shown.push_back(&p);
        if (shown.empty()) {
            if (!run_.step_profiles.empty() || !run_.joined_profiles.empty() || !run_.running_profiles.empty())
                script_.notes.push_back("profiles: every profile is zero in all bins");
            return;
        }
        LogRange y;
        double depth_end = 0.0;
        for (const Profile* p : shown) {
            for (const ProfileRow& r : p->rows) {
                if (!(r.concentration > 0.0) || !std::isfinite(r.concentration)) continue;
                y.Add(r.concentration);
                y.Add(r.upper);
                depth_end = std::max(depth_end, r.depth_nm + BinWidth(*p));
            }
        }
        const double floor = y.Low();

        Begin(kProfilesPng, "Depth profiles");
        for (const Profile* p : shown) ProfileBlock(*p, floor);
        s_ << "set xlabel 'Depth (nm)'\nset ylabel 'Concentration (atoms cm^{-3})'\n"
           << "set xrange [0:" << Number(depth_end > 0.0 ? depth_end : 1.0) << "]\n"
           << "set key top right box opaque font ',10' spacing 1.1\n";
        LogAxis(y);

        std::vector<std::string> items;
        for (const Profile* p : shown) {
            const std::string block = DataBlockName(*p);
            const std::string colour = QuoteGnuplot(Colour(p->species));
            const std::string title = QuoteGnuplot(ProfileLabel(run_, *p));
            switch (p->kind) {
                case ProfileKind::Step:
                case ProfileKind::Running:
                    items.push_back(block + " using 1:3:4 with filledcurves lc rgb " + colour +
                                    " fillstyle transparent solid 0.18 noborder notitle");
                    // The steps of a species share its colour; the dash
                    // pattern tells them apart.
                    items.push_back(block + " using 1:2 with lines lw 1.2 dt " +
                                    std::to_string(p->kind == ProfileKind::Step ? 1 + (p->number - 1) % 5 : 3) +
                                    " lc rgb " + colour + " title " + title + " noenhanced");
                    break;
                case ProfileKind::Joined:
                    items.push_back(block + " using 1:2 with lines lw 2.5 lc rgb " + colour + " title " + title +
                                    " noenhanced");
                    break;
            }
        }
        Plot(items);
        Terminal(kProfilesSvg, true);
        s_ << "replot\nunset output\n";
    }

    // -----------------------------------------------------------------------
    // pearson.png: each species' last profile with its Gaussian and Pearson IV.

    /// The profile a PearsonIV file was computed from: the species' last
    /// step (the file is rewritten at every step), else its running profile.
    const Profile* PearsonSource(int species) const {
        const Profile* source = nullptr;
        for (const Profile& p : run_.step_profiles)
            if (p.species == species && HasData(p)) source = &p;
        if (source == nullptr)
            for (const Profile& p : run_.running_profiles)
                if (p.species == species && HasData(p)) source = &p;
        return source;
    }

    void PearsonFigure() {
        if (run_.pearson.empty()) return;
        LogRange profiles;  // the simulated profiles
        LogRange curves;    // Gaussians and Pearson IV curves
        double depth_end = 0.0;
        for (const PearsonCurves& c : run_.pearson) {
            if (const Profile* p = PearsonSource(c.species)) {
                for (const ProfileRow& r : p->rows) {
                    if (!(r.concentration > 0.0)) continue;
                    profiles.Add(r.concentration);
                    depth_end = std::max(depth_end, r.depth_nm + BinWidth(*p));
                }
            }
            for (const auto& row : c.rows) {
                curves.Add(row[1]);
                if (c.generated) curves.Add(row[2]);
                depth_end = std::max(depth_end, row[0]);
            }
        }
        if (profiles.Empty() && curves.Empty()) {
            script_.notes.push_back("pearson: the PearsonIV files hold no curve and no profile to compare");
            return;
        }
        // The axis follows the profiles; the curves may widen it by a decade
        // either way, no more: their tails fall off without end, and a Pearson
        // IV whose b2 is close to zero can reach absurd values.  Without a
        // profile, six decades below the curves' peak.
        LogRange y = profiles;
        if (y.Empty()) {
            y.Add(curves.largest);
            y.Add(std::max(curves.smallest, curves.largest * 1e-6));
        } else if (!curves.Empty()) {
            const LogRange shown = profiles;
            y.Add(std::min(curves.largest, shown.largest * 10.0));
            y.Add(std::max(curves.smallest, shown.smallest * 0.1));
        }

        Begin(kPearsonPng, "Pearson IV and Gaussian");
        s_ << "set xlabel 'Depth (nm)'\nset ylabel 'Concentration (atoms cm^{-3})'\n"
           << "set xrange [0:" << Number(depth_end > 0.0 ? depth_end : 1.0) << "]\n"
           << "set key top right box opaque font ',10' spacing 1.1\n";
        LogAxis(y);

        std::vector<std::string> items;
        for (const PearsonCurves& c : run_.pearson) {
            const std::string colour = QuoteGnuplot(Colour(c.species));
            const std::string species = PrintableText(run_.parameters.SpeciesName(c.species));
            const std::string moments = Format("Rp %.4g nm, ΔRp %.4g nm, γ %.3g, β %.3g", c.mean_A * 0.1,
                                               c.straggle_A * 0.1, c.skewness, c.kurtosis);
            if (const Profile* p = PearsonSource(c.species)) {
                ProfileBlock(*p, y.Low());
                std::string title = species + " profile (" + PrintableText(p->file_name) + ")";
                if (!c.generated) title += ": no Pearson IV for " + moments;
                items.push_back(DataBlockName(*p) + " using 1:2 with lines lw 1.2 lc rgb " + colour +
                                " title " + QuoteGnuplot(title) + " noenhanced");
            }
            if (c.rows.empty()) continue;
            const std::string block = Format("$pearson_%02d", c.species);
            s_ << block << " << EOD\n";
            for (const auto& row : c.rows)
                s_ << Number(row[0]) << ' ' << Positive(row[1]) << ' ' << Positive(row[2]) << '\n';
            s_ << "EOD\n";
            items.push_back(block + " using 1:2 with lines lw 1.5 dt 2 lc rgb " + colour + " title " +
                            QuoteGnuplot(species + " Gaussian") + " noenhanced");
            if (c.generated)
                items.push_back(block + " using 1:3 with lines lw 2.5 lc rgb " + colour + " title " +
                                QuoteGnuplot(species + " Pearson IV: " + moments) + " noenhanced");
        }
        Plot(items);
        s_ << "unset output\n";
    }

    // -----------------------------------------------------------------------
    // damage.png: lateral mean and maximum against depth, and the slice
    // through the beam axis (central z cell) as a heat map.

    void DamageFigure() {
        if (!run_.damage) return;
        const DamageMap& map = *run_.damage;
        constexpr int kCentre = DamageMap::kLateralCells / 2;
        constexpr int kLateral = DamageMap::kLateralCells;

        double top = 0.0;
        std::ostringstream profile;
        for (int i = 0; i < DamageMap::kDepthCells; ++i) {
            double sum = 0.0;
            double largest = 0.0;
            for (int j = 0; j < kLateral; ++j)
                for (int k = 0; k < kLateral; ++k) {
                    sum += map.At(i, j, k);
                    largest = std::max(largest, map.At(i, j, k));
                }
            const double mean = sum / (kLateral * kLateral);
            top = std::max(top, largest);
            profile << Number(map.DepthCentreNm(i)) << ' ' << Number(mean) << ' ' << Number(largest) << '\n';
        }
        double slice_top = 0.0;
        std::ostringstream slice;
        for (int i = 0; i < DamageMap::kDepthCells; ++i) {
            for (int j = 0; j < kLateral; ++j) {
                slice << Number(map.DepthCentreNm(i)) << ' ' << Number(map.LateralYNm(j)) << ' '
                      << Number(map.At(i, j, kCentre)) << '\n';
                slice_top = std::max(slice_top, map.At(i, j, kCentre));
            }
            slice << '\n';
        }
        const double half_y = kLateral > 1 ? 0.5 * (map.LateralYNm(1) - map.LateralYNm(0)) : 0.5;
        const double depth_from = map.depth_start_A * 0.1;
        const double depth_to = map.depth_end_A * 0.1;
        const double z_centre_nm = 0.5 * (map.z_first_A + map.z_last_A) * 0.1;

        s_ << "\n# " << kDamagePng.name << "\nreset\n";
        Terminal(kDamagePng);
        s_ << "$damage_depth << EOD\n" << profile.str() << "EOD\n";
        s_ << "$damage_slice << EOD\n" << slice.str() << "EOD\n";
        s_ << "set multiplot layout 2,1 title " << QuoteGnuplot("Damage: " + run_name_) << " noenhanced\n"
           << "set grid lc rgb '#d9d9d9'\nset key top right box opaque noenhanced\n"
           << "set xlabel 'Depth (nm)'\nset ylabel 'Amorphization (%)'\n"
           << "set xrange [" << Number(depth_from) << ":" << Number(depth_to) << "]\n"
           << "set yrange [0:" << Number(LinearTop(top)) << "]\n"
           << "plot $damage_depth using 1:2 with lines lw 2.5 lc rgb '#b2182b' title 'lateral mean', "
              "$damage_depth using 1:3 with lines lw 1.5 dt 2 lc rgb '#2166ac' title 'lateral maximum'\n"
           << "unset grid\nunset key\n"
           << "set title " << QuoteGnuplot(Format("Slice through the beam axis (z = %.3g nm)", z_centre_nm)) << "\n"
           << "set ylabel 'Lateral position y (nm)'\nset cblabel 'Amorphization (%)'\n"
           << "set yrange [" << Number(map.LateralYNm(0) - half_y) << ":"
           << Number(map.LateralYNm(kLateral - 1) + half_y) << "]\n"
           << "set cbrange [0:" << Number(slice_top > 0.0 ? slice_top : 1.0) << "]\n"
           // A sequential palette from dark to light (the "magma" map of
           // van der Walt & Smith, matplotlib 1.5, 2015, sampled at six points).
           << "set palette defined (0 '#000004', 1 '#3b0f70', 2 '#8c2981', 3 '#de4968', 4 '#fe9f6d', "
              "5 '#fcfdbf')\n"
           << "plot $damage_slice using 1:2:3 with image notitle\n"
           << "unset multiplot\nunset output\n";
    }

    // -----------------------------------------------------------------------
    // amorphization.png: the running maximum after every ion against the dose.

    void AmorphizationFigure() {
        const auto& points = run_.max_amorf;
        if (points.empty()) return;

        // Lines restart at 2 with every dose step: split them into steps.
        std::vector<std::size_t> starts{0};
        for (std::size_t i = 1; i < points.size(); ++i)
            if (points[i].next_ion <= points[i - 1].next_ion) starts.push_back(i);
        starts.push_back(points.size());
        const std::size_t step_count = starts.size() - 1;

        // Dose on the x axis when Parameters.out gives one dose per step seen
        // here; the ion count otherwise.
        const auto& steps = run_.parameters.steps;
        const bool by_dose = steps.size() >= step_count;
        std::vector<double> x(points.size());
        double dose_before = 0.0;
        for (std::size_t s = 0; s < step_count; ++s) {
            const std::size_t first = starts[s];
            const std::size_t last = starts[s + 1];
            const double ions = static_cast<double>(last - first);
            for (std::size_t i = first; i < last; ++i) {
                x[i] = by_dose ? dose_before + steps[s].dose_per_cm2 * static_cast<double>(i - first + 1) / ions
                               : static_cast<double>(i + 1);
            }
            if (by_dose) dose_before += steps[s].dose_per_cm2;
        }
        const double density = run_.parameters.amorphization_density_cm3 * kPerA3PerCm3;
        const bool percent = density > 0.0;

        const std::size_t stride = (points.size() + kMaxAmorfPoints - 1) / kMaxAmorfPoints;
        double top = 0.0;
        std::ostringstream data;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const double y = percent ? 100.0 * points[i].max_density / density : points[i].max_density;
            top = std::max(top, y);
            if (i % stride == 0 || i + 1 == points.size()) data << Number(x[i]) << ' ' << Number(y) << '\n';
        }
        const double x_from = std::min(0.0, x.front());
        const double x_to = x.back() > x_from ? x.back() : x_from + 1.0;

        Begin(kAmorphizationPng, "Largest amorphization of any damage cell");
        s_ << "$amorphization << EOD\n" << data.str() << "EOD\n";
        s_ << "set xlabel " << QuoteGnuplot(by_dose ? "Dose (ions cm^{-2})" : "Ions") << "\n"
           << "set ylabel " << QuoteGnuplot(percent ? "Maximum amorphization (%)" : "Maximum defect density (Å^{-3})")
           << "\n"
           << "set xrange [" << Number(x_from) << ":" << Number(x_to) << "]\n"
           << "set yrange [0:" << Number(LinearTop(top)) << "]\n"
           << "set key top left box opaque\n";
        if (by_dose) s_ << "set format x '%.2g'\n";
        Plot({"$amorphization using 1:2 with steps lw 2 lc rgb '#b2182b' title " +
              QuoteGnuplot(Format("%zu dose step%s, %zu ions", step_count, step_count == 1 ? "" : "s",
                                  points.size()))});
        s_ << "unset output\n";
    }

    void Plot(const std::vector<std::string>& items) {
        s_ << "plot ";
        for (std::size_t i = 0; i < items.size(); ++i) s_ << (i == 0 ? "" : ", \\\n     ") << items[i];
        s_ << "\n";
    }

    const RunContents& run_;
    std::map<int, std::string> colour_;
    std::string run_name_;
    std::set<std::string> defined_;
    std::ostringstream s_;
    PlotScript script_;
};

}  // namespace

std::string SpeciesColour(std::size_t n) { return kColours[n % std::size(kColours)]; }

std::string QuoteGnuplot(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "''";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            quoted += '?';
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

PlotScript BuildPlotScript(const RunContents& run) { return ScriptWriter(run).Build(); }

}  // namespace quarnix::plot
