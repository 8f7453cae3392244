#include "tables/SSF.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "util/Error.h"

namespace quarnix {

namespace {

/// phi(x) and dphi/dx at reduced distance x.
struct ReducedValue {
    double phi;
    double slope;
};

// Universal screening function: Ziegler, Biersack and Littmark, "The Stopping
// and Range of Ions in Solids" (Pergamon, 1985), eq. 2-74.  The coefficients
// are kept to five digits (0.18179, not the rounded 0.1818): stored tables
// depend on them.
ReducedValue UniversalScreening(double x) {
    const double e1 = std::exp(-3.2 * x);
    const double e2 = std::exp(-0.9423 * x);
    const double e3 = std::exp(-0.4029 * x);
    const double e4 = std::exp(-0.2016 * x);
    return {0.18179 * e1 + 0.50986 * e2 + 0.28018 * e3 + 0.02817 * e4,
            -(0.18179 * 3.2 * e1 + 0.50986 * 0.9423 * e2 + 0.28018 * 0.4029 * e3 +
              0.02817 * 0.2016 * e4)};
}

// Thomas-Fermi screening in Sommerfeld's approximation (A. Sommerfeld,
// Z. Phys. 78 (1932) 283): phi(x) = (1 + (x/12^(2/3))^mu)^(-3/mu) with
// mu = 0.8034.  The exponent 2/3 is used as 0.6666666, as in the stored tables.
ReducedValue SommerfeldScreening(double x) {
    constexpr double mu = 0.8034;
    constexpr double lambda = 3.7341299477221805;  // 3/mu
    const double scale = std::pow(12.0, 0.6666666);
    const double u = x / scale;
    const double base = 1.0 + std::pow(u, mu);
    // dphi/dx = -lambda (1 + u^mu)^(-lambda-1) mu u^(mu-1) / scale; -inf at x = 0.
    return {std::pow(base, -lambda),
            -lambda * std::pow(base, -lambda - 1.0) * mu * std::pow(u, mu - 1.0) / scale};
}

// Molière's three-exponential fit to the Thomas-Fermi function (G. Molière,
// Z. Naturforsch. A 2 (1947) 133).
ReducedValue MoliereScreening(double x) {
    const double e1 = std::exp(-0.3 * x);
    const double e2 = std::exp(-1.2 * x);
    const double e3 = std::exp(-6.0 * x);
    return {0.35 * e1 + 0.55 * e2 + 0.10 * e3, -(0.35 * 0.3 * e1 + 0.55 * 1.2 * e2 + 0.10 * 6.0 * e3)};
}

// Lenz-Jensen screening (W. Lenz, Z. Phys. 77 (1932) 713; H. Jensen, Z. Phys.
// 77 (1932) 722) as a three-exponential fit.  Its coefficients add up to
// 1.00008, so phi(0) lies slightly above 1; it is stored as computed.
ReducedValue LenzJensenScreening(double x) {
    const double e1 = std::exp(-1.038 * x);
    const double e2 = std::exp(-0.3876 * x);
    const double e3 = std::exp(-0.206 * x);
    return {0.7466 * e1 + 0.2433 * e2 + 0.01018 * e3,
            -(0.7466 * 1.038 * e1 + 0.2433 * 0.3876 * e2 + 0.01018 * 0.206 * e3)};
}

// Bohr's exponential screening (N. Bohr, Mat. Fys. Medd. Dan. Vid. Selsk. 18
// (1948) no. 8).
ReducedValue BohrScreening(double x) {
    const double e = std::exp(-x);
    return {e, -e};
}

using ReducedForm = ReducedValue (*)(double);

/// The analytic form of a type code: universal for 0 and every unlisted code.
ReducedForm AnalyticForm(int type_code) {
    switch (static_cast<PotentialCode>(type_code)) {
        case PotentialCode::Sommerfeld:
            return SommerfeldScreening;
        case PotentialCode::Moliere:
            return MoliereScreening;
        case PotentialCode::LenzJensen:
            return LenzJensenScreening;
        case PotentialCode::Bohr:
            return BohrScreening;
        default:
            return UniversalScreening;
    }
}

std::string ScreeningFilePath(const std::string& table_dir, int Z1, int Z2, const char* extension) {
    char name[64];
    std::snprintf(name, sizeof name, "ssf%02d%02d.%s", Z1, Z2, extension);
    return table_dir + name;
}

}  // namespace

int PotentialType(const SpecificPotentialTable& potentials, int Z1, int Z2) {
    if (Z1 < 0 || Z2 < 0 || Z1 >= static_cast<int>(potentials.size()) ||
        Z2 >= static_cast<int>(potentials[0].size())) {
        return static_cast<int>(PotentialCode::Universal);
    }
    return potentials[static_cast<std::size_t>(Z1)][static_cast<std::size_t>(Z2)];
}

char PotentialLetter(int type_code) {
    switch (static_cast<PotentialCode>(type_code)) {
        case PotentialCode::SpecificWithSlope:
        case PotentialCode::SpecificWithoutSlope:
            return 'S';
        case PotentialCode::Sommerfeld:
            return 'T';
        case PotentialCode::Moliere:
            return 'M';
        case PotentialCode::LenzJensen:
            return 'L';
        case PotentialCode::Bohr:
            return 'B';
        default:
            return 'Z';
    }
}

double ScreeningLength(int Z1, int Z2) {
    // z^0.23 as std::pow gives it, from a table for the atomic numbers: the
    // potential energy of every path sample needs a screening length.
    static const std::array<double, 128> powers = [] {
        std::array<double, 128> values{};
        for (std::size_t k = 0; k < values.size(); ++k) values[k] = std::pow(static_cast<double>(k), 0.23);
        return values;
    }();
    auto power = [](int z) {
        return z >= 0 && z < 128 ? powers[static_cast<std::size_t>(z)] : std::pow(static_cast<double>(z), 0.23);
    };
    return 0.4683766 / (power(Z1) + power(Z2));
}

bool IsAnalyticPotential(int type_code) {
    return static_cast<PotentialCode>(type_code) != PotentialCode::SpecificWithSlope &&
           static_cast<PotentialCode>(type_code) != PotentialCode::SpecificWithoutSlope;
}

double AnalyticScreening(int type_code, double x) { return AnalyticForm(type_code)(x).phi; }

void SSF::Init(int Z1, int Z2, int type_code, const std::string& table_dir) {
    screeningLength = ScreeningLength(Z1, Z2);
    switch (static_cast<PotentialCode>(type_code)) {
        case PotentialCode::SpecificWithSlope:
            FillFromFile(Z1, Z2, true, table_dir);
            break;
        case PotentialCode::SpecificWithoutSlope:
            FillFromFile(Z1, Z2, false, table_dir);
            break;
        default:
            FillAnalytic(type_code);
            break;
    }
}

void SSF::FillAnalytic(int type_code) {
    const ReducedForm form = AnalyticForm(type_code);
    for (int i = 0; i < kScreeningPoints; ++i) {
        const double r = kScreeningStep * i;
        const ReducedValue value = form(r / screeningLength);
        phi[static_cast<std::size_t>(i)] = value.phi;
        dphi[static_cast<std::size_t>(i)] = value.slope / screeningLength;
    }
    // Sommerfeld's form has an infinite slope at r = 0 (exponent 0.8034 < 1).
    // An infinite table entry would turn every lookup in the first grid cell
    // into NaN; the entry takes the mean slope over that cell instead.
    if (static_cast<PotentialCode>(type_code) == PotentialCode::Sommerfeld) {
        dphi[0] = (phi[1] - phi[0]) / kScreeningStep;
    }
}

void SSF::FillFromFile(int Z1, int Z2, bool with_slope, const std::string& table_dir) {
    const std::string path = ScreeningFilePath(table_dir, Z1, Z2, with_slope ? "dat" : "wopd");
    std::ifstream in(path);
    if (!in) {
        Fatal(ExitStatus::CannotOpen,
              std::string(with_slope ? "# Error: SSF::Init, I can't read the specific screening function "
                                     : "# Error, SSF::Init, I can't read the specific screening function ") +
                  path + "\n");
    }

    // Points until end of input (or the first item that is not a number).
    std::vector<double> r_file, phi_file, dphi_file;
    for (;;) {
        double r = 0.0, value = 0.0, slope = 0.0;
        if (!(in >> r >> value)) break;
        if (with_slope && !(in >> slope)) break;
        r_file.push_back(r);
        phi_file.push_back(value);
        dphi_file.push_back(slope);
    }
    const int n = static_cast<int>(r_file.size());

    // The bracket search below needs three points in strictly ascending r.
    bool usable = n >= 3;
    for (int m = 1; usable && m < n; ++m) usable = r_file[static_cast<std::size_t>(m - 1)] < r_file[static_cast<std::size_t>(m)];
    if (!usable) {
        Fatal(ExitStatus::CannotOpen, "# Error: SSF::Init, the specific screening function " + path +
                                          " needs at least three points in ascending r\n");
    }

    // Linear interpolation in the bracket found by bisection.  The search
    // starts at the second file point, so distances below it are
    // extrapolated from the second and third points; those beyond the last
    // point from the last two.
    for (int i = 0; i < kScreeningPoints; ++i) {
        const double r = kScreeningStep * i;
        int lo = 1;
        int hi = n - 1;
        while (hi - lo != 1) {
            const int mid = (lo + hi) / 2;
            if (r < r_file[static_cast<std::size_t>(mid)]) {
                hi = mid;
            } else {
                lo = mid;
            }
        }
        const auto a = static_cast<std::size_t>(hi - 1);
        const auto b = static_cast<std::size_t>(hi);
        const double span = r_file[b] - r_file[a];
        phi[static_cast<std::size_t>(i)] = phi_file[a] + (phi_file[b] - phi_file[a]) * (r - r_file[a]) / span;
        dphi[static_cast<std::size_t>(i)] =
            dphi_file[a] + (dphi_file[b] - dphi_file[a]) * (r - r_file[a]) / span;
    }
    if (with_slope) return;

    // Without a slope column: backward differences (200 = 1/0.005 Å), starting
    // from phi = 1 before the first point, and the derived three-column ".w"
    // file in the layout of a file with slopes.
    std::ofstream derived(ScreeningFilePath(table_dir, Z1, Z2, "w"));
    double previous = 1.0;
    for (int i = 0; i < kScreeningPoints; ++i) {
        const auto k = static_cast<std::size_t>(i);
        dphi[k] = (phi[k] - previous) * 200.0;
        previous = phi[k];
        if (derived) derived << kScreeningStep * i << ' ' << phi[k] << ' ' << dphi[k] << '\n';
    }
}

}  // namespace quarnix
