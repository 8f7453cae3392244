#pragma once
// Reference range moments (validation/reference/range-moments.csv).

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace quarnix::validate {

/// One row: the moments of the stopped ions of one implant from one source.
struct ReferenceMoments {
    std::string target;   ///< "a-Si", "a-SiO2"
    std::string ion;      ///< element symbol
    double energy_keV = 0.0;
    double rp_nm = 0.0;
    double straggle_nm = 0.0;
    std::string source;   ///< "peer", "LSS"
};

/// Reads the table: comment lines start with '#', then a header line naming
/// at least target, ion, energy_keV, Rp_nm, dRp_nm and source, then one row per
/// line (fields may be empty where a source gives no value; Rp and ΔRp may not).
std::optional<std::vector<ReferenceMoments>> ReadReferenceMoments(std::istream& in, std::string& error);

/// The row of `source` for `target`, `ion` and `energy_keV`, if any.
const ReferenceMoments* FindReference(const std::vector<ReferenceMoments>& table, const std::string& target,
                                      const std::string& ion, double energy_keV, const std::string& source);

}  // namespace quarnix::validate
