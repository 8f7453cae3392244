#include "atom/AtomTestSupport.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <sstream>

#include "TestHelpers.h"

namespace quarnix::atom::test {

namespace {

/// The data lines of a reference file: provenance ('#') and header lines
/// skipped, each line split at the commas.
std::vector<std::vector<std::string>> CsvRows(const std::string& name) {
    const std::string text = quarnix::test::ReadFile(quarnix::test::SourcePath("tests/atom/data/" + name));
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    bool header_seen = false;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (!header_seen) {
            header_seen = true;
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

std::map<int, AtomResult>& Cache() {
    static std::map<int, AtomResult> cache;
    return cache;
}

std::map<int, double>& Seconds() {
    static std::map<int, double> seconds;
    return seconds;
}

}  // namespace

std::vector<int> ElementsToCheck() {
    if (kAllElements) {
        std::vector<int> all;
        for (int z = 1; z <= kMaxAtomicNumber; ++z) all.push_back(z);
        return all;
    }
    return {1, 2, 6, 8, 14, 24, 64, 92};
}

std::vector<NistTotal> NistTotals() {
    std::vector<NistTotal> out;
    for (const auto& f : CsvRows("nist_lda_total_energies.csv")) {
        out.push_back({std::atoi(f.at(0).c_str()), f.at(1), std::strtod(f.at(2).c_str(), nullptr), f.at(3)});
    }
    return out;
}

std::vector<NistEigenvalue> NistEigenvalues() {
    std::vector<NistEigenvalue> out;
    for (const auto& f : CsvRows("nist_lda_eigenvalues.csv")) {
        out.push_back({std::atoi(f.at(0).c_str()), f.at(2), std::strtod(f.at(4).c_str(), nullptr), f.at(5)});
    }
    return out;
}

std::vector<NistComponents> NistEnergyComponents() {
    std::vector<NistComponents> out;
    for (const auto& f : CsvRows("nist_lda_energy_components.csv")) {
        NistComponents c;
        c.atomic_number = std::atoi(f.at(0).c_str());
        c.energy.total = std::strtod(f.at(2).c_str(), nullptr);
        c.energy.kinetic = std::strtod(f.at(3).c_str(), nullptr);
        c.energy.hartree = std::strtod(f.at(4).c_str(), nullptr);
        c.energy.electron_nucleus = std::strtod(f.at(5).c_str(), nullptr);
        c.energy.exchange_correlation = std::strtod(f.at(6).c_str(), nullptr);
        out.push_back(c);
    }
    return out;
}

const AtomResult& SolvedAtom(int atomic_number) {
    auto& cache = Cache();
    auto found = cache.find(atomic_number);
    if (found == cache.end()) {
        const auto start = std::chrono::steady_clock::now();
        AtomResult atom = SolveAtom(atomic_number);
        Seconds()[atomic_number] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        found = cache.emplace(atomic_number, std::move(atom)).first;
    }
    return found->second;
}

const std::map<int, double>& SolveSeconds() { return Seconds(); }

ReadBackTable ReadTableText(const std::string& text) {
    ReadBackTable table;
    std::istringstream in(text);
    for (int i = 0; i < 2000; ++i) {
        double radius = -1.0;
        double density = 0.0;
        if (!(in >> radius >> density)) break;
        if (radius < 0.0 || !(density > 0.0)) break;
        table.radius_A.push_back(radius);
        table.log_density.push_back(std::log(density));
    }
    return table;
}

double ReadBackTable::Interpolate(double r) const {
    if (r <= 0.0) return 0.0;
    const int last = last_index();
    int lo = 1;
    int hi = last;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (r >= radius_A[static_cast<std::size_t>(mid)]) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const auto u = static_cast<std::size_t>(std::min(hi, last));
    return std::exp(log_density[u - 1] + (r - radius_A[u - 1]) * (log_density[u] - log_density[u - 1]) /
                                             (radius_A[u] - radius_A[u - 1]));
}

double TableCharge(const ReadBackTable& table) {
    // Integral of r^2 exp(c + b r) over [ra, rb], c + b r the line through
    // (ra, la) and (rb, lb): e^(c + b r) (r^2/b - 2r/b^2 + 2/b^3) at the ends.
    auto piece = [](double ra, double rb, double la, double lb) {
        const double slope = (lb - la) / (rb - ra);
        auto primitive = [slope](double r, double log_value) {
            return std::exp(log_value) * (r * r / slope - 2.0 * r / (slope * slope) + 2.0 / (slope * slope * slope));
        };
        if (std::fabs(slope * (rb - ra)) < 1e-3) {  // nearly flat: Simpson's rule is exact enough
            const double m = 0.5 * (ra + rb);
            return (rb - ra) / 6.0 *
                   (ra * ra * std::exp(la) + 4.0 * m * m * std::exp(0.5 * (la + lb)) + rb * rb * std::exp(lb));
        }
        return primitive(rb, lb) - primitive(ra, la);
    };
    const auto& r = table.radius_A;
    const auto& l = table.log_density;
    // Below radius[1] the lookup extrapolates the interval (1, 2).
    const double inner_log = l[1] - r[1] * (l[2] - l[1]) / (r[2] - r[1]);
    double charge = piece(0.0, r[1], inner_log, l[1]);
    for (std::size_t i = 1; i + 1 < r.size(); ++i) charge += piece(r[i], r[i + 1], l[i], l[i + 1]);
    return 4.0 * std::numbers::pi * charge;
}

}  // namespace quarnix::atom::test
