#include "atom/RadialEquation.h"

#include <algorithm>
#include <cmath>

namespace quarnix::atom {

namespace {

/// The inward integration starts where the WKB amplitude has decayed by
/// exp(-kTailDecay) from the turning point: beyond, the state is zero to
/// far below double precision relative to its peak (e^-80 ~ 2e-35).
constexpr double kTailDecay = 80.0;

/// Eigenvalue convergence: |correction| below this, relative to max(|eps|, 1).
/// The correction is computed from a difference of O(1) terms at the
/// matching point, so it carries rounding noise of about 1e-12 relative.
constexpr double kEigenvalueTolerance = 1e-11;

/// Limit of integrations per state (bisection steps included).
constexpr int kMaxIntegrations = 400;

/// Rescaling threshold of the outward solution, far from overflow.
constexpr double kHuge = 1e200;

}  // namespace

RadialEquationSolver::RadialEquationSolver(const RadialGrid& grid)
    : grid_(grid),
      weight_(grid.r.size()),
      centrifugal_(grid.r.size()),
      g_(grid.r.size()),
      f_(grid.r.size()) {
    for (std::size_t i = 0; i < grid.r.size(); ++i) weight_[i] = 2.0 * grid.r[i] * grid.r[i];
}

void RadialEquationSolver::FillNumerovFactors(double eigenvalue) {
    const double h2_12 = grid_.step * grid_.step / 12.0;
    const std::size_t n = g_.size();
    for (std::size_t i = 0; i < n; ++i) {
        g_[i] = centrifugal_[i] - eigenvalue * weight_[i];
        f_[i] = 1.0 - h2_12 * g_[i];
    }
}

int RadialEquationSolver::TurningPoint() const {
    for (int i = static_cast<int>(g_.size()) - 1; i >= 0; --i) {
        if (g_[static_cast<std::size_t>(i)] < 0.0) return i;
    }
    return -1;
}

int RadialEquationSolver::IntegrateOutward(int l, double nuclear_charge, int last, std::vector<double>& y) {
    // Regular solution near the nucleus: P ~ r^(l+1) (1 - Z r / (l+1)).
    for (int i = 0; i < 2; ++i) {
        const double r = grid_.r[static_cast<std::size_t>(i)];
        y[static_cast<std::size_t>(i)] = std::pow(r, l + 0.5) * (1.0 - nuclear_charge * r / (l + 1.0));
    }
    int nodes = 0;
    double* yy = y.data();
    const double* f = f_.data();
    for (int i = 1; i < last; ++i) {
        // Numerov: f_{i+1} y_{i+1} = (12 - 10 f_i) y_i - f_{i-1} y_{i-1}.
        const double next = ((12.0 - 10.0 * f[i]) * yy[i] - f[i - 1] * yy[i - 1]) / f[i + 1];
        yy[i + 1] = next;
        if ((next < 0.0) != (yy[i] < 0.0)) ++nodes;
        if (std::fabs(next) > kHuge) {
            for (int k = 0; k <= i + 1; ++k) yy[k] /= kHuge;
        }
    }
    return nodes;
}

int RadialEquationSolver::IntegrateInward(int turning_point, int first, std::vector<double>& y) {
    const int size = grid_.size();
    // Start where the WKB exponent Integral sqrt(g) dx from the turning point
    // exceeds kTailDecay, or at the end of the grid.
    int start = turning_point;
    double exponent = 0.0;
    while (start < size - 1 && exponent < kTailDecay) {
        ++start;
        exponent += std::sqrt(std::max(g_[static_cast<std::size_t>(start)], 0.0)) * grid_.step;
    }
    double* yy = y.data();
    const double* f = f_.data();
    for (int i = start + 1; i < size; ++i) yy[i] = 0.0;
    // y = 0 one point beyond the start: the error this makes is a solution
    // growing outward, which has decayed by e^(-2 kTailDecay) at the turning point.
    yy[start] = 1e-20;
    yy[start - 1] = (12.0 - 10.0 * f[start]) * yy[start] / f[start - 1];
    for (int i = start - 1; i > first; --i) {
        yy[i - 1] = ((12.0 - 10.0 * f[i]) * yy[i] - f[i + 1] * yy[i + 1]) / f[i - 1];
    }
    return start;
}

RadialState RadialEquationSolver::Solve(int n, int l, double nuclear_charge,
                                        const std::vector<double>& potential, double guess,
                                        std::vector<double>& y) {
    const int size = grid_.size();
    const double h = grid_.step;
    const double centrifugal = (l + 0.5) * (l + 0.5);
    for (std::size_t i = 0; i < centrifugal_.size(); ++i) {
        centrifugal_[i] = weight_[i] * potential[i] + centrifugal;
    }
    const int wanted_nodes = n - l - 1;

    RadialState state;
    double lower = 0.0;  // meaningful once has_lower
    bool has_lower = false;
    double upper = 0.0;  // bound states lie below zero
    double eigenvalue = std::min(guess, -1e-6);

    // Next trial inside the bracket: geometric steps while the bracket spans
    // orders of magnitude, halving otherwise.
    auto bisect = [&]() {
        if (!has_lower) return upper - std::max(1.0, std::fabs(upper));
        if (upper >= 0.0) return 0.5 * lower;
        if (lower / upper > 4.0) return -std::sqrt(lower * upper);
        return 0.5 * (lower + upper);
    };

    while (state.iterations < kMaxIntegrations) {
        ++state.iterations;
        FillNumerovFactors(eigenvalue);
        int turning = TurningPoint();
        if (turning < 0) {  // below the bottom of the potential well
            lower = eigenvalue;
            has_lower = true;
            eigenvalue = bisect();
            continue;
        }
        turning = std::clamp(turning, 4, size - 4);
        const int nodes = IntegrateOutward(l, nuclear_charge, turning + 1, y);
        if (nodes != wanted_nodes) {
            if (nodes > wanted_nodes) {
                upper = eigenvalue;
            } else {
                lower = eigenvalue;
                has_lower = true;
            }
            eigenvalue = bisect();
            continue;
        }
        // Keep the outward values around the matching point, then integrate inward.
        const double out_before = y[static_cast<std::size_t>(turning - 1)];
        const double out_match = y[static_cast<std::size_t>(turning)];
        IntegrateInward(turning, turning - 1, y);
        const double scale = out_match / y[static_cast<std::size_t>(turning)];
        for (int i = turning; i < size; ++i) y[static_cast<std::size_t>(i)] *= scale;
        y[static_cast<std::size_t>(turning - 1)] = out_before;

        // Numerov residual at the matching point and the eigenvalue correction
        //   d eps = y_m (y'_out - y'_in) / (2 Integral r^2 y^2 dx),
        // with y'_out - y'_in = -residual / h.
        const std::size_t m = static_cast<std::size_t>(turning);
        const double residual = f_[m + 1] * y[m + 1] - (12.0 - 10.0 * f_[m]) * y[m] + f_[m - 1] * y[m - 1];
        double norm = 0.0;
        for (int i = 0; i < size; ++i) {
            const double value = grid_.r[static_cast<std::size_t>(i)] * y[static_cast<std::size_t>(i)];
            norm += value * value;
        }
        norm *= h;
        const double correction = -y[m] * residual / (2.0 * h * norm);

        if (std::fabs(correction) <= kEigenvalueTolerance * std::max(std::fabs(eigenvalue), 1.0)) {
            const double inverse = 1.0 / std::sqrt(norm);
            for (int i = 0; i < size; ++i) y[static_cast<std::size_t>(i)] *= inverse;
            // The corrected value is second-order accurate; the state itself
            // differs from the one at eps + correction only to first order,
            // which the energy does not feel.
            state.eigenvalue = eigenvalue + correction;
            state.converged = true;
            return state;
        }
        if (correction > 0.0) {
            lower = eigenvalue;
            has_lower = true;
        } else {
            upper = eigenvalue;
        }
        const double next = eigenvalue + correction;
        eigenvalue = (next > (has_lower ? lower : -1e300) && next < upper) ? next : bisect();
    }
    state.eigenvalue = eigenvalue;
    return state;
}

}  // namespace quarnix::atom
