#pragma once
// The chemical-element record of the atom list.

#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <type_traits>

namespace quarnix {

/// One chemical element of the run, as given by an `Atom` keyword.
///
/// The atom list is 1-based (index 0 means no atom) and index 1 is the ion.
/// TAmp stays 0 until the thermal amplitudes are computed from the Debye
/// temperature at the start of a dose step.
struct AtomRecord {
    char symbol[3] = {'\0', '\0', '\0'};  ///< chemical symbol as given: two characters and a terminator
    std::int32_t Z = 0;                   ///< atomic number
    double mass = 0.0;                    ///< atomic mass, amu
    double TAmp = 0.0;                    ///< one-dimensional r.m.s. thermal vibration amplitude, Å
    double TDebye = 0.0;                  ///< Debye temperature, K

    AtomRecord() = default;
    /// Keeps at most the first two characters of `symbol_text`; TAmp is 0.
    AtomRecord(std::string_view symbol_text, double mass_amu, std::int32_t atomic_number,
               double debye_temperature_K);

    /// The symbol as a terminated string of at most two characters.
    const char* Symbol() const { return symbol; }
};
static_assert(std::is_trivially_copyable_v<AtomRecord>);

/// Writes the atom line of the parameter echo, in the stream's current number
/// format: "[Si]\tW =    28.086 amu, Z =  14, TDebye =   519 K, TAmp =          0 A".
void PrintAtom(std::ostream& out, const AtomRecord& atom);

}  // namespace quarnix
