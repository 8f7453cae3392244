#include "target/DensityTableKey.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include "util/Error.h"
#include "util/WrittenFile.h"

namespace quarnix {

namespace {

constexpr const char* kKeyHeader = "quarnix density table key 1\n";

/// FNV-1a over bytes, continued from `hash`.
std::uint64_t Fnv1a(const void* data, std::size_t bytes, std::uint64_t hash = 1469598103934665603ULL) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) {
        hash ^= p[i];
        hash *= 1099511628211ULL;
    }
    return hash;
}

std::string Hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

/// A number written so that it reads back to the same double.
std::string Exact(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string DensityTableKey(const LayerRecord& layer, const List<AtomRecord>& atoms,
                            const ElementCounts& counts, const std::string& edt_directory) {
    std::ostringstream key;
    const Vector3& a = layer.latticeParameter;
    const Vector3& g = layer.angles;
    key << "cell " << Exact(a.x) << ' ' << Exact(a.y) << ' ' << Exact(a.z) << " angles "
        << Exact(g.x) << ' ' << Exact(g.y) << ' ' << Exact(g.z) << '\n';
    for (const BasisAtom& b : layer.basis) {
        key << "basis " << Exact(b.position.x) << ' ' << Exact(b.position.y) << ' '
            << Exact(b.position.z) << " type " << b.basisType << " elements " << b.element1 << ' '
            << b.element2 << " fraction " << Exact(b.fraction1) << '\n';
    }
    int index = 1;
    for (const AtomRecord& atom : atoms) {
        if (index < static_cast<int>(counts.size()) && counts[static_cast<std::size_t>(index)] > 0) {
            char name[16];
            std::snprintf(name, sizeof name, "N%02i.den", atom.Z);
            const std::string content = ReadAll(edt_directory + name);
            key << "element " << index << " Z " << atom.Z << " density " << name << ' '
                << (content.empty() ? std::string("missing") : Hex(Fnv1a(content.data(), content.size())))
                << '\n';
        }
        ++index;
    }
    return key.str();
}

std::uint64_t DensityTableChecksum(const EDT& table) {
    const auto& n = table.Counts();
    const auto& sides = table.Sides();
    std::uint64_t hash = Fnv1a(n.data(), sizeof(n[0]) * n.size());
    hash = Fnv1a(sides.data(), sizeof(sides[0]) * sides.size(), hash);
    for (int i = 0; i < n[0]; ++i)
        for (int j = 0; j < n[1]; ++j)
            for (int k = 0; k < n[2]; ++k) {
                const double v = table.Value(i, j, k);
                hash = Fnv1a(&v, sizeof v, hash);
            }
    return hash;
}

std::string DensityTableProblem(const EDT& table, const std::string& key_path,
                                const std::string& key) {
    const std::string stored = ReadAll(key_path);
    if (stored.empty()) return "it has no key file " + key_path;
    const std::string expected_start = std::string(kKeyHeader) + key + "checksum ";
    if (stored.compare(0, expected_start.size(), expected_start) != 0)
        return "it was computed for another cell, other atoms or other radial densities";
    const std::string checksum = stored.substr(expected_start.size(), 16);
    if (checksum != Hex(DensityTableChecksum(table))) return "its content does not match its key";
    const auto& n = table.Counts();
    for (int i = 0; i < n[0]; ++i)
        for (int j = 0; j < n[1]; ++j)
            for (int k = 0; k < n[2]; ++k)
                if (!std::isfinite(table.Value(i, j, k))) return "it holds values that are not numbers";
    return "";
}

void WriteDensityTableKey(const EDT& table, const std::string& key_path, const std::string& key) {
    const std::string temporary = key_path + ".tmp." + std::to_string(::getpid());
    WriteTextFile(temporary, std::string(kKeyHeader) + key + "checksum " +
                                 Hex(DensityTableChecksum(table)) + "\n");
    if (std::rename(temporary.c_str(), key_path.c_str()) != 0) {
        std::remove(temporary.c_str());
        Fatal(ExitStatus::CannotWrite, "# Error: cannot write " + key_path + "\n");
    }
}

}  // namespace quarnix
