#include "plot/RunRecordSummary.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "plot/RunSummary.h"
#include "util/Format.h"

namespace quarnix::plot {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

/// "value ± error" of a moment entry, "-" for a value the record leaves out.
std::string EstimateText(const json& estimate, const char* unit) {
    const json& value = estimate.at("value");
    if (!value.is_number()) return "-";
    std::string text = Format("%.6g", value.get<double>());
    const json& error = estimate.at("standard_error");
    if (error.is_number()) text += Format(" ± %.2g", error.get<double>());
    return text + unit;
}

std::string SpeciesLine(const json& step, const json& species) {
    const std::string atom = "atom " + std::to_string(species.at("atom").get<int>());
    const std::string symbol = species.at("symbol").get<std::string>();
    std::string line = symbol.empty() ? atom : PrintableText(symbol) + " (" + atom + ")";
    line += ", dose step " + std::to_string(step.at("step").get<int>()) + " (run.json): ";
    const json& moments = species.at("moments");
    line += "Rp = " + EstimateText(moments.at("Rp_nm"), " nm");
    line += ", ΔRp = " + EstimateText(moments.at("dRp_nm"), " nm");
    line += ", skewness = " + EstimateText(moments.at("skewness"), "");
    line += ", kurtosis = " + EstimateText(moments.at("kurtosis"), "");
    const char* const fates[][2] = {{"implanted", "implanted"},
                                    {"backscattered", "backscattered"},
                                    {"transmitted", "transmitted"},
                                    {"not_followed", "not followed"}};
    const char* separator = "; ";
    for (const auto& [key, name] : fates) {
        const json& fate = species.at("fates").at(key);
        const json& share = fate.at("share");
        line += Format("%s%s %d (%s)", separator, name, fate.at("count").get<int>(),
                       share.is_number() ? Format("%.2f %%", 100.0 * share.get<double>()).c_str() : "-");
        separator = ", ";
    }
    return line;
}

}  // namespace

std::vector<std::string> RunRecordLines(const fs::path& dir, std::ostream& warn) {
    const fs::path path = dir / "run.json";
    std::error_code error;
    if (!fs::exists(path, error)) return {};
    const auto size = fs::file_size(path, error);
    if (error || size > kMaxRunRecordBytes) {
        warn << "quarnix-plot: " << path.string() << " not read: "
             << (error ? error.message() : "larger than a run writes") << '\n';
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const json record = json::parse(text.str(), nullptr, false);
    if (record.is_discarded()) {
        warn << "quarnix-plot: " << path.string() << " not read: it is not JSON\n";
        return {};
    }
    // A field missing or of another type throws from the library: the
    // record is then not one this program wrote.
    std::vector<std::string> lines;
    try {
        for (const json& step : record.at("steps"))
            for (const json& species : step.at("species")) lines.push_back(SpeciesLine(step, species));
    } catch (const json::exception&) {
        warn << "quarnix-plot: " << path.string() << " not read: it is not a run record\n";
        return {};
    }
    return lines;
}

}  // namespace quarnix::plot
