#pragma once
// What a cached electron-density table was computed from, kept in a small
// key file beside it ("<table>.lit.key", see tables/TableKey.h), so that a
// table made for another cell, other atoms or other radial densities is never
// read for this one.

#include <cstdint>
#include <string>

#include "cascade/AtomRecord.h"
#include "tables/TableKey.h"
#include "target/EDT.h"
#include "target/LayerRecord.h"
#include "target/LayerStack.h"

namespace quarnix {

/// The inputs of a layer's superposed density table: the cell (edges,
/// angles), every basis atom (position, centring, elements, occupancy), and
/// for every element its atomic number and a checksum of its radial density
/// file in `edt_directory` (numbers written exactly).
TableKey DensityTableKey(const LayerRecord& layer, const List<AtomRecord>& atoms,
                         const ElementCounts& counts, const std::string& edt_directory);

/// A checksum of the table's point counts, sides and values.
std::uint64_t DensityTableChecksum(const EDT& table, ChecksumKind kind);

/// Why the loaded `table`, read from `binary_path`, may not be used for
/// `key` (its key file missing or for other inputs, its checksum wrong, a
/// value not finite); empty when it may.
std::string DensityTableProblem(const EDT& table, const std::string& binary_path,
                                const TableKey& key);

/// Writes the key file of `table`, cached in `binary_path` (through a
/// temporary name renamed into place).  A key file that cannot be written
/// ends the run (301).
void WriteDensityTableKey(const EDT& table, const std::string& binary_path, const TableKey& key);

}  // namespace quarnix
