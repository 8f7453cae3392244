#include "tables/ReferenceStopping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quarnix {

namespace {

struct Held {
    int z1;
    double mass_amu;
    std::array<StoppingPoint, 9> points;
};

// Source of every curve: the SRIM-2013 stopping tables as shipped in libdedx
// (ir2-lab/libdedx, src/generated/srim13: 20 points a decade from 1 keV/u;
// queried 2026-12-15 and 2026-12-16), read at 1, 2, 5, 10, 20, 50, 100, 200
// and 500 keV with ln S linear in ln E between table points.  The tables
// start at 1 keV/u; below that a value scales as sqrt(E) from the first
// table point (velocity-proportional stopping), a convention rather than a
// table value.  The same values are in tests/target/data/.

// Electronic stopping of ions in silicon (49.9388 atoms/nm3, 2.329 g/cm3),
// random direction, eV/nm (electronic-stopping-si.csv).
constexpr double kSiliconAtomsPerNm3 = 49.9388;
constexpr Held kSilicon[] = {
    {5, 11.009, {{{1, 28.81}, {2, 40.74}, {5, 64.42}, {10, 91.10}, {20, 128.82}, {50, 229.88}, {100, 291.03}, {200, 379.92}, {500, 646.11}}}},  // B
    {13, 26.982, {{{1, 21.62}, {2, 30.58}, {5, 48.35}, {10, 68.37}, {20, 96.70}, {50, 152.89}, {100, 237.74}, {200, 332.81}, {500, 581.03}}}},  // Al
    {15, 30.974, {{{1, 28.74}, {2, 40.65}, {5, 64.27}, {10, 90.89}, {20, 128.53}, {50, 203.21}, {100, 320.34}, {200, 445.83}, {500, 690.47}}}},  // P
    {33, 74.922, {{{1, 20.26}, {2, 28.66}, {5, 45.31}, {10, 64.07}, {20, 90.62}, {50, 143.28}, {100, 202.63}, {200, 333.24}, {500, 532.32}}}},  // As
    {49, 114.818, {{{1, 18.59}, {2, 26.29}, {5, 41.57}, {10, 58.79}, {20, 83.14}, {50, 131.46}, {100, 185.91}, {200, 262.89}, {500, 470.32}}}},  // In
    {51, 121.760, {{{1, 17.74}, {2, 25.08}, {5, 39.66}, {10, 56.09}, {20, 79.32}, {50, 125.41}, {100, 177.36}, {200, 250.85}, {500, 480.57}}}},  // Sb
    {1, 1.008, {{{1, 24.68}, {2, 34.90}, {5, 53.88}, {10, 72.94}, {20, 101.23}, {50, 125.28}, {100, 115.42}, {200, 91.54}, {500, 59.49}}}},  // H
    {2, 4.0026, {{{1, 17.01}, {2, 24.06}, {5, 38.04}, {10, 53.79}, {20, 77.86}, {50, 138.46}, {100, 206.89}, {200, 283.97}, {500, 338.03}}}},  // He
    {6, 12.011, {{{1, 30.39}, {2, 42.98}, {5, 67.95}, {10, 96.10}, {20, 135.90}, {50, 233.40}, {100, 299.36}, {200, 410.82}, {500, 710.86}}}},  // C
    {7, 14.007, {{{1, 32.76}, {2, 46.33}, {5, 73.25}, {10, 103.59}, {20, 146.46}, {50, 256.96}, {100, 320.56}, {200, 412.60}, {500, 737.03}}}},  // N
    {8, 15.999, {{{1, 30.93}, {2, 43.74}, {5, 69.15}, {10, 97.80}, {20, 138.29}, {50, 231.28}, {100, 302.17}, {200, 399.28}, {500, 681.76}}}},  // O
    {9, 18.998, {{{1, 25.82}, {2, 36.52}, {5, 57.75}, {10, 81.67}, {20, 115.48}, {50, 224.21}, {100, 271.52}, {200, 392.47}, {500, 719.44}}}},  // F
    {14, 28.086, {{{1, 33.75}, {2, 47.73}, {5, 75.48}, {10, 106.74}, {20, 150.95}, {50, 238.69}, {100, 356.84}, {200, 440.88}, {500, 675.71}}}},  // Si
    {18, 39.948, {{{1, 35.02}, {2, 49.52}, {5, 78.30}, {10, 110.74}, {20, 156.60}, {50, 247.58}, {100, 378.00}, {200, 504.22}, {500, 704.19}}}},  // Ar
    {31, 69.723, {{{1, 21.33}, {2, 30.17}, {5, 47.70}, {10, 67.46}, {20, 95.40}, {50, 150.85}, {100, 213.36}, {200, 349.02}, {500, 559.99}}}},  // Ga
    {32, 72.630, {{{1, 17.51}, {2, 24.77}, {5, 39.16}, {10, 55.39}, {20, 78.33}, {50, 123.85}, {100, 175.17}, {200, 245.81}, {500, 424.13}}}},  // Ge
    {54, 131.293, {{{1, 29.24}, {2, 41.36}, {5, 65.39}, {10, 92.48}, {20, 130.78}, {50, 206.79}, {100, 292.44}, {200, 413.55}, {500, 660.65}}}},  // Xe
};

// Electronic stopping cross-sections of ions in oxygen, 1e-15 eV·cm² an
// atom, which is the stopping in eV/nm of a medium of 10 atoms/nm3
// (electronic-stopping-o.csv).  In a compound the cross-sections of its
// elements add (Bragg's rule).
constexpr double kOxygenAtomsPerNm3 = 10.0;
constexpr Held kOxygen[] = {
    {1, 1.008, {{{1, 2.295}, {2, 3.246}, {5, 4.737}, {10, 6.593}, {20, 9.343}, {50, 13.999}, {100, 15.769}, {200, 13.330}, {500, 8.143}}}},  // H
    {2, 4.0026, {{{1, 2.190}, {2, 3.097}, {5, 4.897}, {10, 6.929}, {20, 9.821}, {50, 15.579}, {100, 21.992}, {200, 30.558}, {500, 42.441}}}},  // He
    {5, 11.009, {{{1, 2.564}, {2, 3.626}, {5, 5.733}, {10, 8.108}, {20, 11.463}, {50, 19.509}, {100, 26.420}, {200, 36.806}, {500, 65.778}}}},  // B
    {6, 12.011, {{{1, 2.705}, {2, 3.825}, {5, 6.047}, {10, 8.552}, {20, 12.095}, {50, 19.692}, {100, 26.904}, {200, 39.570}, {500, 71.876}}}},  // C
    {7, 14.007, {{{1, 2.915}, {2, 4.123}, {5, 6.518}, {10, 9.218}, {20, 13.039}, {50, 21.499}, {100, 28.313}, {200, 39.273}, {500, 73.772}}}},  // N
    {8, 15.999, {{{1, 2.753}, {2, 3.893}, {5, 6.155}, {10, 8.704}, {20, 12.307}, {50, 19.287}, {100, 26.325}, {200, 37.542}, {500, 67.787}}}},  // O
    {9, 18.998, {{{1, 2.299}, {2, 3.251}, {5, 5.140}, {10, 7.270}, {20, 10.279}, {50, 18.840}, {100, 23.300}, {200, 36.231}, {500, 71.007}}}},  // F
    {13, 26.982, {{{1, 1.924}, {2, 2.721}, {5, 4.303}, {10, 6.085}, {20, 8.606}, {50, 13.608}, {100, 19.929}, {200, 29.520}, {500, 56.364}}}},  // Al
    {14, 28.086, {{{1, 3.004}, {2, 4.248}, {5, 6.717}, {10, 9.499}, {20, 13.434}, {50, 21.242}, {100, 29.855}, {200, 38.929}, {500, 65.377}}}},  // Si
    {15, 30.974, {{{1, 2.557}, {2, 3.616}, {5, 5.717}, {10, 8.085}, {20, 11.435}, {50, 18.085}, {100, 26.721}, {200, 38.967}, {500, 66.366}}}},  // P
    {18, 39.948, {{{1, 3.117}, {2, 4.408}, {5, 6.970}, {10, 9.856}, {20, 13.939}, {50, 22.036}, {100, 31.916}, {200, 43.083}, {500, 66.207}}}},  // Ar
    {31, 69.723, {{{1, 1.898}, {2, 2.684}, {5, 4.244}, {10, 6.003}, {20, 8.489}, {50, 13.422}, {100, 18.985}, {200, 29.148}, {500, 49.487}}}},  // Ga
    {32, 72.630, {{{1, 1.558}, {2, 2.204}, {5, 3.484}, {10, 4.928}, {20, 6.969}, {50, 11.019}, {100, 15.590}, {200, 20.574}, {500, 37.320}}}},  // Ge
    {33, 74.922, {{{1, 1.803}, {2, 2.550}, {5, 4.033}, {10, 5.703}, {20, 8.065}, {50, 12.752}, {100, 18.031}, {200, 27.972}, {500, 46.691}}}},  // As
    {49, 114.818, {{{1, 1.655}, {2, 2.340}, {5, 3.700}, {10, 5.232}, {20, 7.400}, {50, 11.700}, {100, 16.546}, {200, 23.397}, {500, 39.797}}}},  // In
    {51, 121.760, {{{1, 1.579}, {2, 2.233}, {5, 3.530}, {10, 4.992}, {20, 7.060}, {50, 11.163}, {100, 15.787}, {200, 22.326}, {500, 40.517}}}},  // Sb
    {54, 131.293, {{{1, 2.602}, {2, 3.680}, {5, 5.819}, {10, 8.230}, {20, 11.639}, {50, 18.402}, {100, 26.025}, {200, 36.803}, {500, 55.453}}}},  // Xe
};

/// The curves of the ions in one element.
struct Element {
    int z2;
    double atoms_per_nm3;
    std::span<const Held> ions;
};
constexpr Element kElements[] = {
    {14, kSiliconAtomsPerNm3, kSilicon},
    {8, kOxygenAtomsPerNm3, kOxygen},
};

}  // namespace

const StoppingCurve* ReferenceStoppingCurve(int z1, int z2) {
    static const std::vector<StoppingCurve> curves = [] {
        std::vector<StoppingCurve> all;
        for (const Element& element : kElements)
            for (const Held& held : element.ions)
                all.push_back({held.z1, element.z2, held.mass_amu, element.atoms_per_nm3,
                               std::span<const StoppingPoint>(held.points.data(), held.points.size())});
        return all;
    }();
    for (const StoppingCurve& curve : curves)
        if (curve.z1 == z1 && curve.z2 == z2) return &curve;
    return nullptr;
}

double CurveSpeedAu(const StoppingCurve& curve, double energy_keV) {
    return std::sqrt(energy_keV * 1000.0 * 4.0028650643040303e-05 / curve.mass_amu);
}

double StoppingCrossSection(const StoppingCurve& curve, double speed_au) {
    const auto& points = curve.points;
    const std::size_t n = points.size();
    const double per_atom = 100.0 / curve.atoms_per_nm3;  // eV/nm -> eV·Å² per atom
    const double v0 = CurveSpeedAu(curve, points[0].energy_keV);
    if (!(speed_au > v0)) return per_atom * points[0].stopping_eV_per_nm * std::max(speed_au, 0.0) / v0;
    std::size_t k = 1;
    while (k + 1 < n && CurveSpeedAu(curve, points[k].energy_keV) < speed_au) ++k;
    const double va = CurveSpeedAu(curve, points[k - 1].energy_keV);
    const double vb = CurveSpeedAu(curve, points[k].energy_keV);
    const double sa = points[k - 1].stopping_eV_per_nm;
    const double sb = points[k].stopping_eV_per_nm;
    const double power = std::log(sb / sa) / std::log(vb / va);
    return per_atom * sa * std::pow(speed_au / va, power);
}

}  // namespace quarnix
