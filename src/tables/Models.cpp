#include "tables/Models.h"

#include <algorithm>
#include <cmath>

namespace quarnix {

namespace {

/// The context of the row functions, set by the stopping store before it
/// evaluates a model (see StoppingModelContext).
StoppingModelContext& Context() {
    static StoppingModelContext context;
    return context;
}

double NonNegative(double q) { return q < 0.0 ? 0.0 : q; }

}  // namespace

StoppingModelContext& CurrentStoppingModelContext() { return Context(); }

double NoStopping(double, double, double) { return 0.0; }

// Ionization fractions of an ion at the reduced relative velocity yr = vr / Z1^(2/3)
// (Brandt and Kitagawa, Phys. Rev. B 25 (1982) 5631).

double IonizationZBL(double yr) {
    // Ziegler, Biersack and Littmark, "The Stopping and Range of Ions in
    // Solids" (Pergamon 1985), ch. 3: the fit to the heavy-ion effective charge.
    return NonNegative(1.0 - std::exp(0.803 * std::pow(yr, 0.3) - 1.3167 * std::pow(yr, 0.6) -
                                      0.38157 * yr - 0.008983 * yr * yr));
}

double IonizationBK(double yr) {
    // Brandt and Kitagawa (1982), eq. (3.2) in its exponential form.
    return NonNegative(1.0 - std::exp(-0.92 * yr));
}

double IonizationCGJ(double yr) {
    // The Brandt-Kitagawa form shifted to a threshold at yr = 0.07.
    return NonNegative(1.0 - std::exp(-0.95 * (yr - 0.07)));
}

double IonizationMP(double yr) {
    // Exponential above yr = 0.6, quadratic rise below.
    if (yr >= 0.6) return NonNegative(1.0 - std::exp(-2.0 * (yr - 0.3483)));
    return NonNegative(1.1111111 * yr * yr);
}

double EffectiveChargeStopping(double v, double Z1, double rs, double rs_charge,
                               IonizationFunction ionization) {
    // Proton stopping in a free-electron gas of radius rs (bohr) at speed v
    // (a.u.): the low-speed friction of the degenerate gas (Ritchie, Phys.
    // Rev. 114 (1959) 644; the logarithmic bracket of Lindhard's dielectric
    // function at small v), scaled by an empirical Gaussian in rs, and the
    // Bethe high-speed value ln(2v²/ωp)·ωp²·vF/v³, the smaller of the two.
    const double X = 0.1658591099016 * rs;
    const double vF = 1.919158292678 / rs;
    const double wp = std::sqrt(3.0 / (rs * rs * rs));
    const double one_minus = 1.0 - X / 3.0;
    const double one_plus = 1.0 + 2.0 * X / 3.0;
    const double s_low = 0.21220659076148535 * (std::log(one_plus / X) - one_minus / one_plus) *
                         vF / (one_minus * one_minus) * 1.644 *
                         std::exp(-(rs - 2.197) * (rs - 2.197) * 0.06329113924050632);
    double s = s_low;
    if (!(v < std::sqrt(2.718281828 * wp * 0.5))) {
        const double s_high = std::log(2.0 * v * v / wp) * wp * wp * vF / (v * v * v);
        s = std::min(s_low, s_high);
    }
    const double sp = 51.42 * s * v / vF;  // eV/Å
    if (Z1 < 2.0) return sp;

    // Effective charge of the heavier ion (Brandt and Kitagawa 1982): the
    // relative velocity to the Fermi sea of radius rs_charge, the ionization
    // fraction q at yr = vr / Z1^(2/3), the screening length of the bound
    // electrons and the effective-charge fraction γ.  The exponents are kept
    // at the precision the tabulated values were made with.
    const double vFc = 1.919158292678 / rs_charge;
    double vr;
    if (v <= vFc) {
        const double ratio2 = v * v / (vFc * vFc);
        vr = 0.75 * vFc * (1.0 + 0.6666666666666666 * ratio2 - 0.06666666666666667 * ratio2 * ratio2);
    } else {
        vr = v * (1.0 + 0.2 * vFc * vFc / (v * v));
    }
    const double yr = vr / std::pow(Z1, 0.6666666);
    const double q = ionization(yr);
    const double J = 0.4801 * std::pow(1.0 - q, 0.666666) /
                     (std::pow(Z1, 0.333333) * (1.0 - 0.143 * (1.0 - q))) * 4.0 / rs_charge;
    const double gamma = q + 0.5 * (1.0 - q) * std::log(1.0 + J * J);
    return (Z1 * gamma) * (Z1 * gamma) * sp;
}

double StoppingAtLocalDensity(double v, double Z1, double rs) {
    const StoppingModelContext& context = Context();
    return EffectiveChargeStopping(v, Z1, rs, rs, context.ionization);
}

double StoppingWithLayerCharge(double v, double Z1, double rs) {
    const StoppingModelContext& context = Context();
    return EffectiveChargeStopping(v, Z1, rs, context.rs0, context.ionization);
}

const std::array<ModelEntry<StoppingFunction>, kModelRows> StoppingModels = {{
    {"None", "No stopping", &NoStopping},
    {"ZBL", "BK stopping", &StoppingAtLocalDensity},
    {"Our", "Our model", &StoppingWithLayerCharge},
    {"?", "This help", &NoStopping},
}};

const std::array<ModelEntry<IonizationFunction>, kModelRows> IonizationModels = {{
    {"ZBL", "ZBL ionization", &IonizationZBL},
    {"BK", "BK  ionization", &IonizationBK},
    {"CGJ", "CGJ ionization", &IonizationCGJ},
    {"MP", "MP  ionization", &IonizationMP},
}};

}  // namespace quarnix
