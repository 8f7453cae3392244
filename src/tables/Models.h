#pragma once
// The selectable electronic stopping and ionization models: tables of rows of
// name, description and model function, chosen once at set-up by name.

#include <array>
#include <cstddef>

namespace quarnix {

/// A stopping model: stopping power (eV/Å) of an ion of atomic number `z1`
/// at speed `v_au` (atomic units) in an electron gas of one-electron radius
/// `rs_bohr`.
using StoppingFunction = double (*)(double v_au, double z1, double rs_bohr);

/// An ionization model: the ionization fraction q of the ion at the reduced
/// relative velocity `yr`.
using IonizationFunction = double (*)(double yr);

/// One row of a model table: the name written in `Stopping[` or
/// `Ionization[` (at most 9 characters), the description shown in listings
/// and in the "Using" line (at most 81), and the model itself.
template <class Function>
struct ModelEntry {
    char name[10];
    char description[82];
    Function model;
};

/// Rows of each model table.
inline constexpr std::size_t kModelRows = 4;

/// None, ZBL, Our and "?" (the help row, which computes no stopping and ends
/// the table for the name search).
extern const std::array<ModelEntry<StoppingFunction>, kModelRows> StoppingModels;

/// ZBL, BK, CGJ and MP.
extern const std::array<ModelEntry<IonizationFunction>, kModelRows> IonizationModels;

/// Row index of the "?" row of `StoppingModels`.
inline constexpr int kStoppingHelpRow = 3;

/// No electronic stopping: 0 eV/Å.  The "None" and "?" rows.
double NoStopping(double v_au, double z1, double rs_bohr);

/// What the stopping rows read besides their arguments: the ionization model
/// in use and the RS0 (bohr) of the layer the ion is in.  The stopping store
/// sets both before it evaluates a model, so the rows keep the plain
/// (v, Z1, rs) signature of the table.
struct StoppingModelContext {
    IonizationFunction ionization = nullptr;  ///< set before any evaluation
    double rs0 = 1.8;                         ///< bohr
};

/// The process-wide context of the stopping rows.
StoppingModelContext& CurrentStoppingModelContext();

/// Ionization fractions at the reduced relative velocity `yr`; a value
/// below 0 is returned as 0.
double IonizationZBL(double yr);
double IonizationBK(double yr);
double IonizationCGJ(double yr);
double IonizationMP(double yr);

/// Effective-charge stopping (eV/Å) of an ion of atomic number `Z1` at speed
/// `v` (a.u.) in an electron gas of radius `rs` (bohr); the effective charge
/// is worked out at the radius `rs_charge` with `ionization`.  Below Z1 = 2
/// it is the proton stopping.
double EffectiveChargeStopping(double v, double Z1, double rs, double rs_charge,
                               IonizationFunction ionization);

/// Row "ZBL": the effective charge at the local rs.
double StoppingAtLocalDensity(double v_au, double z1, double rs_bohr);
/// Row "Our": the effective charge at the layer's RS0.
double StoppingWithLayerCharge(double v_au, double z1, double rs_bohr);

}  // namespace quarnix
