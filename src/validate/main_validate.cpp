#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "validate/ValidateProgram.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // quarnix is built next to quarnix-validate.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    quarnix::validate::ProgramDefaults defaults;
    defaults.quarnix = (ec ? fs::path(argv[0]).parent_path() : self.parent_path()) / "quarnix";
    defaults.suite_dir = fs::path(QUARNIX_SOURCE_DIR) / "validation";
    defaults.densities_dir = fs::path(QUARNIX_SOURCE_DIR) / "data" / "density";
    return quarnix::validate::RunValidateProgram(std::vector<std::string>(argv + 1, argv + argc), defaults,
                                                 std::cout, std::cerr);
}
