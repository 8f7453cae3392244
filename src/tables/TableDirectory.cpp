#include "tables/TableDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "util/Error.h"

namespace quarnix {

std::string DirectoryPrefix(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return "./";
    std::string prefix(value);
    if (prefix.back() == '/') return prefix;
    std::error_code error;
    if (std::filesystem::is_directory(prefix, error)) prefix.push_back('/');
    return prefix;
}

void CheckTableDirectory(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return;
    std::error_code error;
    if (std::filesystem::is_directory(DirectoryPrefix(variable), error)) return;
    Fatal(ExitStatus::CannotOpen, std::string("# Error: ") + variable + "=" + value +
                                      " names no directory; set it to the directory of the "
                                      "tables (the program does not create it)\n");
}

std::string TablesDirectory() { return DirectoryPrefix("TABLES3DDIR"); }

}  // namespace quarnix
