#pragma once
// Screening functions of the interatomic potential.
//
// Every nuclear interaction of the simulator is a screened Coulomb potential
//
//     V(r) = Z1 Z2 e^2 / (4 pi eps0 r) * phi(r / a),
//
// with a screening function phi and the universal screening length
// a = 0.4683766 / (Z1^0.23 + Z2^0.23) Å (Ziegler, Biersack and Littmark, "The
// Stopping and Range of Ions in Solids", Pergamon 1985, ch. 2; used here for
// every screening function, Molière and Bohr included).  An SSF tabulates phi
// and dphi/dr of one ordered element pair on a fixed grid of distances, which
// the trajectory integration and the local electronic loss interpolate.

#include <array>
#include <string>

#include "input/Input.h"

namespace quarnix {

/// Grid of the screening tables: r_i = 0.005·i Å, i = 0..999 (0 to 4.995 Å).
inline constexpr int kScreeningPoints = 1000;
/// Spacing of the screening grid, Å.
inline constexpr double kScreeningStep = 0.005;
/// Lookups at grid coordinate s = r/0.005 >= 998 (r >= 4.99 Å) give phi = dphi = 0:
/// the interaction is cut off there.
inline constexpr int kScreeningCutoffIndex = 998;

/// Potential type codes of the specific-potential table.  Any other code
/// behaves as `Universal`.
enum class PotentialCode : int {
    Universal = 0,             ///< Ziegler-Biersack-Littmark universal screening
    SpecificWithSlope = 1,     ///< table file "ssfZZZZ.dat": r, phi, dphi/dr
    Sommerfeld = 2,            ///< Thomas-Fermi screening, Sommerfeld's approximation
    Moliere = 3,               ///< Molière's fit to the Thomas-Fermi function
    LenzJensen = 4,            ///< Lenz-Jensen screening
    Bohr = 5,                  ///< Bohr's exponential screening
    SpecificWithoutSlope = 6,  ///< table file "ssfZZZZ.wopd": r, phi (slope by differences)
};

/// The type code of the ordered pair (Z1, Z2) from the specific-potential
/// table; pairs outside the table's 0..99 range use the universal potential.
int PotentialType(const SpecificPotentialTable& potentials, int Z1, int Z2);

/// The letter that names a pair's nuclear table file: Z (universal and every
/// unlisted code), S (codes 1 and 6), T, M, L, B (codes 2 to 5).
char PotentialLetter(int type_code);

/// Screening length of the pair in Å: 0.4683766 / (Z1^0.23 + Z2^0.23).
double ScreeningLength(int Z1, int Z2);

/// True for the type codes with an analytic screening function (all but the
/// table files of codes 1 and 6).
bool IsAnalyticPotential(int type_code);

/// The analytic screening function of an analytic type code at reduced
/// distance x = r/a (the universal one for code 0 and every unlisted code).
double AnalyticScreening(int type_code, double x);

/// phi and dphi/dr (Å⁻¹) at one distance.
struct ScreeningValue {
    double phi = 0.0;
    double dphi = 0.0;
};

/// Screening tables of one ordered element pair and one potential type.
///
/// `phi[i]` and `dphi[i]` hold phi and dphi/dr (Å⁻¹) at r_i = 0.005·i Å; for
/// the analytic forms dphi/dr = (dphi/dx)/a with x = r/a.  16 kB.
class SSF {
public:
    /// Fills the tables of the pair (Z1, Z2) for the potential type
    /// `type_code`; re-initialising replaces both tables.  Codes 1 and 6 read
    /// their table file from `table_dir` (a plain prefix, e.g. "./"); code 6
    /// also writes the derived ".w" file there (silently skipped when it
    /// cannot be created).  A missing table file ends the run with status 300.
    void Init(int Z1, int Z2, int type_code, const std::string& table_dir);

    /// phi and dphi/dr at distance r (Å): linear interpolation on the grid,
    /// zero from 4.99 Å on.
    ScreeningValue At(double r_A) const { return AtGridCoordinate(r_A / kScreeningStep); }

    /// The same at grid coordinate s = r/0.005 (callers that already hold the
    /// coordinate in another form, e.g. r·200, pass it as they computed it).
    /// s must not be negative.
    ScreeningValue AtGridCoordinate(double s) const {
        // s < 998 is trunc(s) < 998 for s >= 0, and also sends NaN to the cut-off.
        if (!(s < static_cast<double>(kScreeningCutoffIndex))) return {};
        const int k = static_cast<int>(s);
        const double fraction = s - k;
        return {phi[k] + fraction * (phi[k + 1] - phi[k]),
                dphi[k] + fraction * (dphi[k + 1] - dphi[k])};
    }

    std::array<double, kScreeningPoints> phi{};   ///< phi(r_i)
    std::array<double, kScreeningPoints> dphi{};  ///< dphi/dr(r_i), Å⁻¹
    double screeningLength = 0.0;                 ///< a, Å

private:
    void FillAnalytic(int type_code);
    void FillFromFile(int Z1, int Z2, bool with_slope, const std::string& table_dir);
};

}  // namespace quarnix
