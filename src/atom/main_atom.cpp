#include <iostream>
#include <string>
#include <vector>

#include "atom/AtomProgram.h"
#include "util/Error.h"

int main(int argc, char** argv) {
    try {
        return quarnix::atom::RunAtomProgram(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    } catch (const quarnix::FatalError& error) {
        std::cerr << error.message();
        return error.code();
    }
}
