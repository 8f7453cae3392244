#pragma once
// Where the generated physics tables live.

#include <string>

namespace quarnix {

/// The directory of the screening, nuclear-table and stopping-table files: the
/// value of the environment variable TABLES3DDIR, or "./" when it is unset.
///
/// The value is a plain prefix: file names are appended to it unchanged, with
/// no separator added, so a directory given in TABLES3DDIR must end with "/".
/// The table classes take the prefix as a parameter; the run set-up calls this
/// once and hands the result down.
std::string TablesDirectory();

}  // namespace quarnix
