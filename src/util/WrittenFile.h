#pragma once
// Output files that are complete or an error.

#include <cstdio>
#include <fstream>
#include <string>

namespace quarnix {

/// Flushes and closes `out`; when anything written to it did not reach the
/// file `name` (a full disk, a lost device, a file that could not be
/// created), ends the run with status 301 and "# Error: cannot write NAME
/// (reason)".
void CloseWritten(std::ofstream& out, const std::string& name);

/// The same for a C stream, which is closed in every case.
void CloseWritten(std::FILE* file, const std::string& name);

/// Creates (or empties) the file `name` and writes `text` into it, whole or
/// the run ends as `CloseWritten` says; a file that cannot be created ends it
/// (301) with `cannot_create` instead when that is given.
void WriteTextFile(const std::string& name, const std::string& text,
                   const std::string& cannot_create = "");

}  // namespace quarnix
