#include "cascade/AtomRecord.h"

#include <iomanip>
#include <ostream>

namespace quarnix {

AtomRecord::AtomRecord(std::string_view symbol_text, double mass_amu, std::int32_t atomic_number,
                       double debye_temperature_K)
    : Z(atomic_number), mass(mass_amu), TAmp(0.0), TDebye(debye_temperature_K) {
    for (std::size_t i = 0; i < 2 && i < symbol_text.size(); ++i) symbol[i] = symbol_text[i];
}

void PrintAtom(std::ostream& out, const AtomRecord& atom) {
    // Z goes out as its low byte, written as a number.
    const int z_low_byte = static_cast<int>(static_cast<std::uint8_t>(atom.Z & 0xFF));
    out << '[' << atom.symbol << "]\tW =" << std::setw(10) << atom.mass << " amu, Z =" << std::setw(4)
        << z_low_byte << ", TDebye = " << std::setw(5) << atom.TDebye << " K, TAmp = " << std::setw(10)
        << atom.TAmp << " A" << '\n';
}

}  // namespace quarnix
