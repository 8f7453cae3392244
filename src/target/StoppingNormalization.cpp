#include "target/StoppingNormalization.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <ostream>
#include <utility>

#include "tables/Inel.h"
#include "tables/ReferenceStopping.h"
#include "target/EDT.h"

namespace quarnix {

namespace {

/// Boxes per axis of the cell average of the non-local stopping (as
/// `CellAverageNonLocalStopping` takes by default).
constexpr int kCellPoints = 64;
/// v² (a.u.) per eV and amu, as the engine converts energies.
constexpr double kSpeedSquaredPerEnergy = 4.0028650643040303e-05;

}  // namespace

StoppingNormalization::StoppingNormalization() : log_(&std::cerr) {}

void StoppingNormalization::Configure(std::vector<Layer> layers, Inel& local,
                                      std::function<Ion(int Z)> ions, Offset offset,
                                      std::ostream& log) {
    enabled_ = true;
    layers_ = std::move(layers);
    radii_.assign(layers_.size(), {});
    reports_.clear();
    local_ = &local;
    ions_ = std::move(ions);
    offset_ = std::move(offset);
    log_ = &log;
    curves_.fill(Curve{});
}

void StoppingNormalization::Disable() {
    enabled_ = false;
    layers_.clear();
    radii_.clear();
    curves_.fill(Curve{});
    reports_.clear();
}

double StoppingNormalization::Interpolate(const Curve& curve, double v) {
    const double index = 500.0 * v;
    const std::size_t last = curve.kappa.size() - 1;
    // Faster than the tables reach (hydrogen above 0.75 MeV, helium above
    // 3 MeV): from the measured speeds themselves.
    if (!(index < static_cast<double>(last))) return MeasuredFactor(curve, v);
    if (!(index > 0.0)) return curve.kappa[0];
    const std::size_t j = static_cast<std::size_t>(index);
    const double f = index - static_cast<double>(j);
    return curve.kappa[j] + f * (curve.kappa[j + 1] - curve.kappa[j]);
}

double StoppingNormalization::MeasuredFactor(const Curve& curve, double v) {
    // Linear in ln v between the measured speeds, held beyond them.
    const std::vector<double>& speeds = curve.speeds;
    if (!(v > speeds.front())) return curve.factors.front();
    if (!(v < speeds.back())) return curve.factors.back();
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(speeds.begin(), speeds.end(), v) - speeds.begin());
    const double f = std::log(v / speeds[k - 1]) / std::log(speeds[k] / speeds[k - 1]);
    return curve.factors[k - 1] + f * (curve.factors[k] - curve.factors[k - 1]);
}

double StoppingNormalization::FactorSlow(STP& store, int Z, double Z1, double v) {
    Curve& curve = curves_[Slot(Z, store.CurrentLayer())];
    if (curve.computing) return 1.0;  // the model's own values are being averaged
    if (!curve.computed || curve.rs0 != store.CurrentRS0()) Compute(store, Z, Z1);
    return curve.active ? Interpolate(curve, v) : 1.0;
}

void StoppingNormalization::TableBuilt(STP& store, int Z, double Z1, double* table) {
    if (!enabled_) return;
    Curve& curve = curves_[Slot(Z, store.CurrentLayer())];
    if (curve.computing) return;
    if (!curve.computed || curve.rs0 != store.CurrentRS0()) {
        Compute(store, Z, Z1);  // scales the table
        return;
    }
    if (curve.active) ScaleTable(curve, table);
}

void StoppingNormalization::ScaleTable(const Curve& curve, double* table) {
    for (int i = 0; i < STP::kRows; ++i) {
        double* row = table + static_cast<std::ptrdiff_t>(i) * STP::kColumns;
        for (int j = 0; j < STP::kColumns; ++j) row[j] *= curve.kappa[static_cast<std::size_t>(j)];
    }
}

const std::vector<double>& StoppingNormalization::Radii(int layer) {
    std::vector<double>& radii = radii_[static_cast<std::size_t>(layer)];
    if (radii.empty()) radii = CellRadii(*layers_[static_cast<std::size_t>(layer)].density, kCellPoints);
    return radii;
}

void StoppingNormalization::Compute(STP& store, int Z, double Z1) {
    const int layer = store.CurrentLayer();
    Curve& curve = curves_[Slot(Z, layer)];
    curve = Curve{};
    curve.computing = true;
    curve.rs0 = store.CurrentRS0();
    auto finish = [&curve](bool active) {
        curve.active = active;
        curve.computing = false;
        curve.computed = true;
    };
    auto unscaled = [&](const std::string& why) {
        *log_ << "# Electronic stopping of Z = " << Z << " in layer " << layer + 1 << ": " << why
              << "; the model's values are used unscaled\n";
        reports_[{Z, layer}] = Report{false, 1.0, 1.0, why};
        finish(false);
    };

    if (static_cast<std::size_t>(layer) >= layers_.size()) return finish(false);
    const Layer& medium = layers_[static_cast<std::size_t>(layer)];
    if (medium.density == nullptr) return unscaled("the layer has no electron density table");
    if (medium.elements.empty()) return unscaled("the layer holds no atoms");

    // The measured curve of every element of the layer, and their speeds.
    std::vector<const StoppingCurve*> measured;
    std::vector<double> speeds;
    for (const MediumElement& element : medium.elements) {
        const int z2 = static_cast<int>(element.atomic_number);
        const StoppingCurve* curve_of = ReferenceStoppingCurve(Z, z2);
        if (curve_of == nullptr)
            return unscaled("no measured random stopping in Z = " + std::to_string(z2));
        measured.push_back(curve_of);
        for (const StoppingPoint& point : curve_of->points)
            speeds.push_back(CurveSpeedAu(*curve_of, point.energy_keV));
    }
    std::sort(speeds.begin(), speeds.end());
    speeds.erase(std::unique(speeds.begin(), speeds.end()), speeds.end());

    const Ion ion = ions_ ? ions_(Z) : Ion{};
    const double mass = ion.mass_amu > 0.0 ? ion.mass_amu : measured.front()->mass_amu;
    CollisionOffset offset;
    if (offset_ && ion.atom_index > 0) {
        offset = [this, &ion](const MediumElement& partner, double energy, double p) {
            return partner.atom_index > 0 ? offset_(ion.atom_index, partner, energy, p)
                                          : CollisionGeometry{};
        };
    }

    const std::vector<double>& radii = Radii(layer);
    std::vector<double> kappa_at(speeds.size());
    for (std::size_t k = 0; k < speeds.size(); ++k) {
        const double v = speeds[k];
        double reference = 0.0;
        for (std::size_t e = 0; e < measured.size(); ++e)
            reference += medium.elements[e].atoms_per_A3 * StoppingCrossSection(*measured[e], v);
        const double non_local = MeanNonLocalStopping(radii, Z1, v, store);
        const double energy = v * v * mass / kSpeedSquaredPerEnergy;
        const double local = RandomLocalStopping(medium.elements, Z1, mass, energy, *local_, offset);
        const double model = non_local + local;
        if (!(model > 0.0) || !std::isfinite(model) || !(reference > 0.0))
            return unscaled("the model gives no stopping to scale");
        kappa_at[k] = reference / model;
    }

    const auto [lowest, highest] = std::minmax_element(kappa_at.begin(), kappa_at.end());
    const double low = *lowest, high = *highest;
    curve.speeds = std::move(speeds);
    curve.factors = std::move(kappa_at);
    // κ on the columns' speeds.
    curve.kappa.resize(static_cast<std::size_t>(STP::kColumns));
    for (int j = 0; j < STP::kColumns; ++j)
        curve.kappa[static_cast<std::size_t>(j)] = MeasuredFactor(curve, 0.002 * j);
    finish(true);
    reports_[{Z, layer}] = Report{true, low, high, {}};
    const std::ios::fmtflags flags = log_->flags();
    const std::streamsize precision = log_->precision();
    *log_ << "# Electronic stopping of Z = " << Z << " in layer " << layer + 1
          << ": scaled to its measured random stopping, factor " << std::fixed << std::setprecision(3)
          << low << " to " << high << '\n';
    log_->flags(flags);
    log_->precision(precision);

    if (double* table = store.MutableTable(Z, layer)) ScaleTable(curve, table);
}

}  // namespace quarnix
