/*
 * Ties a cached density table to the inputs behind it, so that a stale or damaged cache can be
 * told from a current one. The key is built from the layer and atoms alone, without the table.
 * Storing adds an Xxh64 checksum of the table to that key, and checking a loaded table hands the
 * same checksum routine to the key comparison, then scans the values.
 */
#include "target/DensityTableKey.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace quarnix {

TableKey DensityTableKey(const LayerRecord& layer, const List<AtomRecord>& atoms,
                         const ElementCounts& counts, const std::string& edt_directory) {
    TableKey key("density table 1");
    const Vector3& a = layer.latticeParameter;
    const Vector3& g = layer.angles;
    key.Add("cell", {a.x, a.y, a.z}).Add("angles", {g.x, g.y, g.z});
    for (const BasisAtom& b : layer.basis) {
        key.Add("basis", {b.position.x, b.position.y, b.position.z});
        key.Add("type", b.basisType).Add("elements", std::to_string(b.element1) + " " + std::to_string(b.element2));
        key.Add("fraction", b.fraction1);
    }
    int index = 1;
    for (const AtomRecord& atom : atoms) {
        // Element numbers start at 1, so the first atom goes with counts[1]. An element with a
        // zero count is left out, and a change to its density file leaves the key as it was.
        if (index < static_cast<int>(counts.size()) && counts[static_cast<std::size_t>(index)] > 0) {
            char name[16];
            // Must match the name EDT1D::ReadAtom opens: Z = 6 gives N06.den. The directory is
            // joined as it stands, so it must already end in a separator.
            std::snprintf(name, sizeof name, "N%02i.den", atom.Z);
            key.Add("element", std::to_string(index) + " Z " + std::to_string(atom.Z));
            key.AddFile("density", edt_directory + name);
        }
        ++index;
    }
    return key;
}

std::uint64_t DensityTableChecksum(const EDT& table, ChecksumKind kind) {
    // The point counts, the sides, then the values in the file's order (k
    // fastest), a row at a time: either hash gives the same for any cut.
    std::uint64_t fnv = Fnv1a(nullptr, 0);  // the hash of nothing
    Xxh64 xxh;
    auto add = [&](const void* data, std::size_t bytes) {
        if (kind == ChecksumKind::Fnv1a) {
            // The previous hash goes back in as the seed, which chains the pieces.
            fnv = Fnv1a(data, bytes, fnv);
        } else {
            xxh.Update(data, bytes);
        }
    };
    const auto& n = table.Counts();
    const auto& sides = table.Sides();
    add(n.data(), sizeof(n[0]) * n.size());
    add(sides.data(), sizeof(sides[0]) * sides.size());
    // Neighbours along k are not all adjacent in the bricked storage, so each row is gathered here
    // first.
    std::vector<double> row(static_cast<std::size_t>(std::max(n[2], 0)));
    for (int i = 0; i < n[0]; ++i)
        for (int j = 0; j < n[1]; ++j) {
            for (int k = 0; k < n[2]; ++k) row[static_cast<std::size_t>(k)] = table.Value(i, j, k);
            add(row.data(), sizeof(double) * row.size());
        }
    return kind == ChecksumKind::Fnv1a ? fnv : xxh.Digest();
}

std::string DensityTableProblem(const EDT& table, const std::string& binary_path,
                                const TableKey& key) {
    const std::string problem = TableKeyProblem(
        binary_path, key, [&table](ChecksumKind kind) { return DensityTableChecksum(table, kind); });
    // The scan below is still needed after a match, since a checksum also agrees for a table
    // stored with NaN in it.
    if (!problem.empty()) return problem;
    const auto& n = table.Counts();
    for (int i = 0; i < n[0]; ++i)
        for (int j = 0; j < n[1]; ++j)
            for (int k = 0; k < n[2]; ++k)
                if (!std::isfinite(table.Value(i, j, k))) return "it holds values that are not finite";
    return "";
}

void WriteDensityTableKey(const EDT& table, const std::string& binary_path, const TableKey& key) {
    WriteTableKey(binary_path, key, DensityTableChecksum(table, ChecksumKind::Xxh64));
}

}  // namespace quarnix
