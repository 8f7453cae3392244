#include "atom/RadialEquation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "atom/ExchangeCorrelation.h"
#include "atom/RadialGrid.h"

namespace quarnix::atom {
namespace {

// Hydrogen-like ions: eps = -Z^2 / (2 n^2) exactly, whatever l; the state is
// normalised and has n - l - 1 nodes.  The grid is the solver's (r from
// 1e-6/Z to 50 bohr); states that the grid's end would cut are left out.
TEST(RadialEquation, HydrogenLikeEigenvalues) {
    struct Case {
        double z;
        int n;
        int l;
    };
    const Case cases[] = {{1, 1, 0}, {1, 2, 0}, {1, 2, 1}, {3, 3, 2}, {26, 3, 0}, {26, 4, 3},
                          {92, 1, 0}, {92, 5, 2}, {92, 7, 0}, {92, 5, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Z=" << c.z << " n=" << c.n << " l=" << c.l);
        const RadialGrid grid = RadialGrid::Logarithmic(1e-6 / c.z, 50.0, 0.003);
        std::vector<double> potential(grid.r.size()), y(grid.r.size());
        for (std::size_t i = 0; i < grid.r.size(); ++i) potential[i] = -c.z / grid.r[i];
        RadialEquationSolver solver(grid);
        // A poor starting guess: the node count must steer the search.
        const RadialState state = solver.Solve(c.n, c.l, c.z, potential, -0.3, y);
        ASSERT_TRUE(state.converged);
        const double exact = -c.z * c.z / (2.0 * c.n * c.n);
        EXPECT_NEAR(state.eigenvalue / exact, 1.0, 1e-9);

        double norm = 0.0;
        int nodes = 0;
        for (std::size_t i = 0; i < y.size(); ++i) {
            norm += grid.r[i] * grid.r[i] * y[i] * y[i] * grid.step;
            if (i > 0 && (y[i] < 0.0) != (y[i - 1] < 0.0) && y[i] != 0.0) ++nodes;
        }
        EXPECT_NEAR(norm, 1.0, 1e-12);
        EXPECT_EQ(nodes, c.n - c.l - 1);
    }
}

TEST(RadialGrid, CumulativeIntegralExactForQuintics) {
    // x^5 - 3x^2 + 1 on 40 points of spacing 0.1 from x = -1.
    const int n = 40;
    const double h = 0.1;
    std::vector<double> f(n), integral(n);
    auto primitive = [](double x) { return std::pow(x, 6) / 6.0 - std::pow(x, 3) + x; };
    for (int i = 0; i < n; ++i) {
        const double x = -1.0 + i * h;
        f[static_cast<std::size_t>(i)] = std::pow(x, 5) - 3.0 * x * x + 1.0;
    }
    CumulativeIntegral(f, h, integral);
    for (int i = 0; i < n; ++i) {
        const double x = -1.0 + i * h;
        EXPECT_NEAR(integral[static_cast<std::size_t>(i)], primitive(x) - primitive(-1.0), 1e-12) << i;
    }
}

// Slater exchange at rs = 1 is -0.458165 hartree per electron (Dirac:
// -(3/4)(9/(4 pi^2))^(1/3) / rs); the potential is d(rho eps_xc)/d rho.
TEST(ExchangeCorrelation, ExchangeValueAndPotentialIsDerivative) {
    const double pi = 3.141592653589793;
    const double rs1 = 3.0 / (4.0 * pi);
    const XcValue at_rs1 = LdaExchangeCorrelation(rs1);
    const double exchange = -0.75 * std::cbrt(9.0 / (4.0 * pi * pi));
    EXPECT_NEAR(exchange, -0.458165, 1e-6);
    // VWN correlation at rs = 1 lies between -0.06 and -0.05 hartree (Ceperley-Alder gas).
    EXPECT_GT(at_rs1.energy_per_electron - exchange, -0.065);
    EXPECT_LT(at_rs1.energy_per_electron - exchange, -0.055);
    for (const double density : {1e-8, 1e-4, 0.01, 1.0, 100.0, 1e6}) {
        const double step = density * 1e-5;
        const double up = (density + step) * LdaExchangeCorrelation(density + step).energy_per_electron;
        const double down = (density - step) * LdaExchangeCorrelation(density - step).energy_per_electron;
        const double derivative = (up - down) / (2.0 * step);
        EXPECT_NEAR(LdaExchangeCorrelation(density).potential / derivative, 1.0, 1e-8) << density;
    }
    EXPECT_EQ(LdaExchangeCorrelation(0.0).potential, 0.0);
    EXPECT_EQ(LdaExchangeCorrelation(0.0).energy_per_electron, 0.0);
}

}  // namespace
}  // namespace quarnix::atom
