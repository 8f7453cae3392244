#include "input/ImplantRecord.h"

#include <algorithm>

#include <ostream>

namespace quarnix {

void PrintImplant(std::ostream& os, const ImplantRecord& record) {
    if (record.projectiles[0] == 0) {
        os << "Implanted atom = " << record.ion << '\n';
    } else {
        os << "Implanted atoms ";
        for (int i = 0; i < ImplantRecord::kListEntries; ++i) {
            if (i > 0) os << ", ";
            os << record.projectiles[i];
        }
        os << '\n';
    }

    os << "Energy         = " << record.energy << " eV" << '\n';

    if (record.miller != 0) {
        os << "DIR            = " << record.direction;
    } else {
        os << "Tha, Phi       = " << record.tha << ", " << record.phi;
    }
    os << '\t' << "Divergency     = " << record.divergence << '\n';

    os << "Implants       = " << static_cast<std::uint32_t>(record.numberOfImplants) << "\t\t"
       << "Dose           = " << record.dose << "at/cm^2" << '\n';

    os << "DoseSplitting  ";
    if (record.doseSplitting != 0) {
        os << "On" << '\n' << "DoseDistribution = ";
        for (double piece : record.doseDistribution) {
            if (piece != 0.0) os << piece << ",";
        }
        os << "0.0" << '\n';
    } else {
        os << "Off" << '\n';
    }

    os << "Temperature    = " << record.temperature << "\t\t"
       << "Rare Event     = " << record.rareEvent << '\n';

    os << "RS0            = ";
    for (double value : record.rs0) os << value << ",";
    os << "0.0" << '\n';

    os << '\n';
}

std::vector<std::int32_t> DistinctAtoms(std::span<const std::int32_t> atoms) {
    std::vector<std::int32_t> distinct;
    for (const std::int32_t atom : atoms)
        if (atom != 0 && std::find(distinct.begin(), distinct.end(), atom) == distinct.end())
            distinct.push_back(atom);
    return distinct;
}

}  // namespace quarnix
