#include "atom/DensityTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quarnix::atom {

namespace {

// Eight-point Gauss-Legendre rule on [-1, 1] (Abramowitz and Stegun, Table 25.4).
constexpr double kGaussPoints[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290,
                                    -0.1834346424956498, 0.1834346424956498,  0.5255324099163290,
                                    0.7966664774136267,  0.9602898564975363};
constexpr double kGaussWeights[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873,
                                     0.3626837833783620, 0.3626837833783620, 0.3137066458778873,
                                     0.2223810344533745, 0.1012285362903763};

}  // namespace

std::string DensityTableName(int atomic_number) {
    char name[32];
    std::snprintf(name, sizeof name, "N%02d.den", atomic_number);
    return name;
}

double DensityAt(const AtomResult& atom, double radius_bohr) {
    const RadialGrid& grid = atom.grid;
    const int size = grid.size();
    if (!(radius_bohr > 0.0) || size < 6) return 0.0;
    const double position = (std::log(radius_bohr) - grid.x_min) / grid.step;
    if (position < 0.0 || position > size - 1) return 0.0;
    // Stencil of six points around the interval holding the radius.
    const int interval = std::min(static_cast<int>(position), size - 2);
    const int first = std::clamp(interval - 2, 0, size - 6);
    double log_sum = 0.0;
    for (int k = 0; k < 6; ++k) {
        const double value = atom.density[static_cast<std::size_t>(first + k)];
        if (!(value > 0.0)) {
            // No logarithm possible: plain linear interpolation of the density.
            const double w = position - interval;
            return (1.0 - w) * atom.density[static_cast<std::size_t>(interval)] +
                   w * atom.density[static_cast<std::size_t>(interval + 1)];
        }
        double basis = 1.0;
        for (int j = 0; j < 6; ++j) {
            if (j != k) basis *= (position - (first + j)) / static_cast<double>(k - j);
        }
        log_sum += basis * std::log(value);
    }
    return std::exp(log_sum);
}

std::vector<DensityRow> SampleDensityTable(const AtomResult& atom, const DensityTableOptions& options) {
    const RadialGrid& grid = atom.grid;
    const int size = grid.size();
    const double a3 = kBohrRadius_A * kBohrRadius_A * kBohrRadius_A;
    std::vector<double> radius(static_cast<std::size_t>(size)), log_density(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        const auto k = static_cast<std::size_t>(i);
        radius[k] = grid.r[k] * kBohrRadius_A;
        log_density[k] = atom.density[k] > 0.0 ? std::log(atom.density[k] / a3) : -1e300;
    }
    // Candidate range: from the first radius to the end of the table.
    int first = 0;
    while (first < size - 1 && radius[static_cast<std::size_t>(first)] < options.first_radius_A) ++first;
    const double log_min_density = std::log(options.min_density_A3);
    int last = first;
    while (last + 1 < size) {
        const auto next = static_cast<std::size_t>(last + 1);
        if (radius[next] > options.last_radius_A || !(log_density[next] > -1e299)) break;
        if (radius[static_cast<std::size_t>(last)] >= options.cover_radius_A && log_density[next] < log_min_density) break;
        ++last;
    }

    // Phase 1: nodes.  Greedy: from each node, the farthest solver radius
    // whose chord in (r, ln rho) stays within `selection` of every point in
    // between.
    std::vector<int> nodes;
    const double selection = options.selection_tolerance;
    auto chord_fits = [&](int a, int b) {
        const auto ka = static_cast<std::size_t>(a);
        const auto kb = static_cast<std::size_t>(b);
        const double slope = (log_density[kb] - log_density[ka]) / (radius[kb] - radius[ka]);
        for (int k = a + 1; k < b; ++k) {
            const auto kk = static_cast<std::size_t>(k);
            const double line = log_density[ka] + (radius[kk] - radius[ka]) * slope;
            if (std::fabs(line - log_density[kk]) > selection) return false;
        }
        return true;
    };
    nodes.push_back(first);
    while (nodes.back() < last) {
        int reach = nodes.back() + 1;
        while (reach < last && chord_fits(nodes.back(), reach + 1)) ++reach;
        nodes.push_back(reach);
    }

    // Phase 2: node values.  A chord lies on one side of a curved ln rho, so
    // plain samples would bias every interval the same way (the table's
    // charge would be off by about the tolerance times Z).  Instead the
    // values are the least-squares fit of the piecewise-linear ln rho to the
    // solver's ln rho, weighted by the charge r^3 rho dx at each solver
    // radius: the errors then average out over each node's two intervals,
    // the charge is kept to second order, and the largest deviation drops to
    // about two thirds of the chord's.  Intervals that still deviate by more
    // than `tolerance` are halved and the fit repeated.
    std::vector<double> values;
    std::vector<double> diagonal, upper, rhs;
    for (;;) {
        const std::size_t count = nodes.size();
        diagonal.assign(count, 0.0);
        upper.assign(count, 0.0);
        rhs.assign(count, 0.0);
        for (std::size_t j = 0; j + 1 < count; ++j) {
            const double ra = radius[static_cast<std::size_t>(nodes[j])];
            const double rb = radius[static_cast<std::size_t>(nodes[j + 1])];
            const double xa = std::log(ra);
            const double half_width = 0.5 * (std::log(rb) - xa);
            for (int g = 0; g < 8; ++g) {
                const double x = xa + half_width * (1.0 + kGaussPoints[g]);
                const double r_A = std::exp(x);
                const double density = DensityAt(atom, r_A / kBohrRadius_A) / a3;
                // Charge per unit ln r, 4 pi r^3 rho, less the constant 4 pi.
                const double weight = half_width * kGaussWeights[g] * r_A * r_A * r_A * density;
                const double t = (r_A - ra) / (rb - ra);
                const double left = 1.0 - t;
                const double log_value = std::log(density);
                diagonal[j] += weight * left * left;
                diagonal[j + 1] += weight * t * t;
                upper[j] += weight * left * t;
                rhs[j] += weight * left * log_value;
                rhs[j + 1] += weight * t * log_value;
            }
        }
        // Symmetric positive-definite tridiagonal system (Thomas algorithm).
        values.assign(count, 0.0);
        for (std::size_t j = 1; j < count; ++j) {
            const double factor = upper[j - 1] / diagonal[j - 1];
            diagonal[j] -= factor * upper[j - 1];
            rhs[j] -= factor * rhs[j - 1];
        }
        values[count - 1] = rhs[count - 1] / diagonal[count - 1];
        for (std::size_t j = count - 1; j-- > 0;) values[j] = (rhs[j] - upper[j] * values[j + 1]) / diagonal[j];

        // Check every solver radius; split the intervals that miss.
        std::vector<int> refined;
        refined.reserve(count);
        bool split = false;
        for (std::size_t j = 0; j + 1 < count; ++j) {
            const int a = nodes[j];
            const int b = nodes[j + 1];
            refined.push_back(a);
            const double ra = radius[static_cast<std::size_t>(a)];
            const double slope = (values[j + 1] - values[j]) / (radius[static_cast<std::size_t>(b)] - ra);
            for (int k = a; k <= b; ++k) {
                const auto kk = static_cast<std::size_t>(k);
                const double line = values[j] + (radius[kk] - ra) * slope;
                if (std::fabs(std::expm1(line - log_density[kk])) > options.tolerance && b - a > 1) {
                    refined.push_back((a + b) / 2);
                    split = true;
                    break;
                }
            }
        }
        refined.push_back(nodes.back());
        if (!split) break;
        nodes.swap(refined);
    }

    // Row 0 is never used by the reader's interpolation (it starts at row 1
    // and extrapolates the first used interval inwards), so it holds the
    // density at the nucleus, r = 0, and the fitted rows follow.  The cusp
    // makes ln rho linear in r there (Kato 1957): extrapolate the first two
    // solver radii.
    std::vector<DensityRow> rows;
    rows.reserve(nodes.size() + 1);
    const double nuclear_log_density =
        log_density[0] - radius[0] * (log_density[1] - log_density[0]) / (radius[1] - radius[0]);
    rows.push_back({0.0, std::exp(nuclear_log_density)});
    for (std::size_t j = 0; j < nodes.size(); ++j) {
        rows.push_back({radius[static_cast<std::size_t>(nodes[j])], std::exp(values[j])});
    }
    if (static_cast<int>(rows.size()) > options.max_rows) rows.resize(static_cast<std::size_t>(options.max_rows));
    return rows;
}

std::string FormatDensityTable(const std::vector<DensityRow>& rows) {
    std::string text;
    text.reserve(rows.size() * 34);
    char line[80];
    for (const DensityRow& row : rows) {
        std::snprintf(line, sizeof line, "%.9e %.9e\n", row.radius_A, row.density_A3);
        text += line;
    }
    return text;
}

}  // namespace quarnix::atom
