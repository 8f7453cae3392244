#include "validate/ReferenceTable.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

namespace quarnix::validate {

namespace {

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) {
        while (!field.empty() && (field.back() == '\r' || field.back() == ' ')) field.pop_back();
        while (!field.empty() && field.front() == ' ') field.erase(field.begin());
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

std::optional<double> ReadNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::vector<ReferenceMoments>> ReadReferenceMoments(std::istream& in, std::string& error) {
    std::vector<ReferenceMoments> rows;
    std::map<std::string, std::size_t> column;
    std::string line;
    long line_number = 0;
    const char* required[] = {"target", "ion", "energy_keV", "Rp_nm", "dRp_nm", "source"};
    while (std::getline(in, line)) {
        ++line_number;
        if (line.empty() || line[0] == '#' || line == "\r") continue;
        const auto fields = SplitFields(line);
        if (column.empty()) {
            for (std::size_t i = 0; i < fields.size(); ++i) column[fields[i]] = i;
            for (const char* name : required) {
                if (!column.count(name)) {
                    error = std::string("the header line has no column ") + name;
                    return std::nullopt;
                }
            }
            continue;
        }
        auto field = [&](const char* name) -> std::string {
            const std::size_t i = column[name];
            return i < fields.size() ? fields[i] : std::string();
        };
        ReferenceMoments row;
        row.target = field("target");
        row.ion = field("ion");
        row.source = field("source");
        const auto energy = ReadNumber(field("energy_keV"));
        const auto rp = ReadNumber(field("Rp_nm"));
        const auto straggle = ReadNumber(field("dRp_nm"));
        if (row.target.empty() || row.ion.empty() || row.source.empty() || !energy || !rp || !straggle ||
            !(*rp > 0.0) || !(*straggle > 0.0)) {
            error = "line " + std::to_string(line_number) + ": incomplete or unreadable row";
            return std::nullopt;
        }
        row.energy_keV = *energy;
        row.rp_nm = *rp;
        row.straggle_nm = *straggle;
        rows.push_back(row);
    }
    if (column.empty()) {
        error = "no header line";
        return std::nullopt;
    }
    return rows;
}

const ReferenceMoments* FindReference(const std::vector<ReferenceMoments>& table, const std::string& target,
                                      const std::string& ion, double energy_keV, const std::string& source) {
    for (const ReferenceMoments& row : table)
        if (row.target == target && row.ion == ion && row.energy_keV == energy_keV && row.source == source)
            return &row;
    return nullptr;
}

}  // namespace quarnix::validate
