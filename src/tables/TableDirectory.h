#pragma once
// Where the generated physics tables live.

#include <string>

namespace quarnix {

/// The prefix of the table files named by the environment variable
/// `variable`: "./" when it is unset or empty; the value itself when it ends
/// with "/"; the value with "/" appended when it names an existing directory
/// without the trailing "/".  Any other value (it names nothing, or a file)
/// is returned as it is: `CheckTableDirectory` refuses it.
std::string DirectoryPrefix(const char* variable);

/// Ends the run (status 300) when the environment variable `variable` is set
/// and its prefix is not an existing directory, with a message naming the
/// variable and its value.  Called by the run set-up before any table work.
void CheckTableDirectory(const char* variable);

/// The directory of the screening, nuclear-table and stopping-table files:
/// `DirectoryPrefix("TABLES3DDIR")`.  File names are appended to it
/// unchanged.  The table classes take the prefix as a parameter; the run
/// set-up calls this once and hands the result down.
std::string TablesDirectory();

}  // namespace quarnix
