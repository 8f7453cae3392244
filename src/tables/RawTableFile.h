#pragma once
// Cached electronic-stopping tables: raw little-endian doubles, no header,
// with a key file beside them (see TableKey.h).

#include <cstddef>
#include <iosfwd>
#include <string>

#include "tables/TableKey.h"

namespace quarnix {

/// The end of a progress line that reports a finished step.
inline constexpr char kProgressCorrect[] = "\x1b[70G\x1b[32m\x1b[1m CORRECT\x1b[0m";

/// Reads the table cached in `path` into `data` (exactly `bytes` bytes) when
/// its key file says it was computed for `key`, its content gives the
/// recorded checksum, its size is right and all its values are finite; then
/// logs "# Reading <path> CORRECT" and returns true.  A file that exists but
/// may not be used is reported in one line, "# Recomputing <path>: <why>";
/// no file at all is not reported.  False in both cases: the caller computes
/// the table.
bool ReadRawTable(const std::string& path, const TableKey& key, double* data, std::size_t bytes,
                  std::ostream& log);

/// Writes `bytes` bytes of `data` to `path` and its key file, each through a
/// temporary name renamed into place; a file that cannot be written ends the
/// run with status 301 and `write_error` followed by the path and the reason.
void WriteRawTable(const std::string& path, const TableKey& key, const double* data,
                   std::size_t bytes, const std::string& write_error);

}  // namespace quarnix
