#pragma once
// Cached electronic-stopping tables: raw little-endian doubles, no header.

#include <cstddef>
#include <iosfwd>
#include <string>

namespace quarnix {

/// The end of a progress line that reports a finished step.
inline constexpr char kProgressCorrect[] = "\x1b[70G\x1b[32m\x1b[1m CORRECT\x1b[0m";

/// Reads exactly `bytes` bytes of the table cached in `path` into `data`,
/// logging "# Reading " and the path.  False when there is no such file, or
/// (with a warning naming `owner`) when it is shorter: the table is then
/// generated again.
bool ReadRawTable(const std::string& path, double* data, std::size_t bytes, const char* owner,
                  std::ostream& log);

/// Writes `bytes` bytes of `data` to `path`; a file that cannot be written
/// ends the run with status 301 and `write_error` followed by the path.
void WriteRawTable(const std::string& path, const double* data, std::size_t bytes,
                   const std::string& write_error);

}  // namespace quarnix
