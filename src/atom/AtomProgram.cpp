#include "atom/AtomProgram.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "atom/AtomSolver.h"
#include "atom/Configuration.h"
#include "atom/DensityTable.h"
#include "util/Error.h"

namespace quarnix::atom {

namespace {

constexpr const char* kUsage =
    "usage: quarnix-atom --out DIR [Z ...]\n"
    "Solves each neutral atom Z (1..92; all of them when no Z is given) in the LDA and writes\n"
    "its radial electron-density table N<ZZ>.den (r in Angstrom, electrons per Angstrom^3)\n"
    "into DIR.  Prints one line per element: Z, symbol, total energy in hartree.\n";

/// Parses a whole argument as an atomic number 1..92; 0 when it is not one.
int ParseAtomicNumber(const std::string& text) {
    if (text.empty() || text.size() > 2) return 0;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = 10 * value + (c - '0');
    }
    return (value >= 1 && value <= kMaxAtomicNumber) ? value : 0;
}

void WriteTable(const std::filesystem::path& file, const std::string& text) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    if (stream) stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream.close();
    if (!stream) Fatal(ExitStatus::CannotWrite, "# Error: quarnix-atom, File not written: " + file.string() + "\n");
}

}  // namespace

int RunAtomProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string directory;
    std::vector<int> elements;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            out << kUsage;
            return 0;
        }
        if (args[i] == "--out") {
            if (i + 1 == args.size()) {
                err << "quarnix-atom: --out needs a directory\n" << kUsage;
                return 2;
            }
            directory = args[++i];
            continue;
        }
        const int z = ParseAtomicNumber(args[i]);
        if (z == 0) {
            err << "quarnix-atom: not an atomic number 1..92: " << args[i] << "\n" << kUsage;
            return 2;
        }
        elements.push_back(z);
    }
    if (directory.empty()) {
        err << "quarnix-atom: no output directory (--out DIR)\n" << kUsage;
        return 2;
    }
    if (elements.empty()) {
        for (int z = 1; z <= kMaxAtomicNumber; ++z) elements.push_back(z);
    }

    const std::filesystem::path folder(directory);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder)) {
        Fatal(ExitStatus::CannotWrite, "# Error: quarnix-atom, Directory not created: " + directory + "\n");
    }
    for (const int z : elements) {
        const AtomResult atom = SolveAtom(z);
        if (!atom.converged) {
            err << "# Error: quarnix-atom, Z = " << z << " did not converge (residual " << atom.residual << ")\n";
            return 1;
        }
        WriteTable(folder / DensityTableName(z), FormatDensityTable(SampleDensityTable(atom)));
        char line[64];
        std::snprintf(line, sizeof line, "%d %s %.6f\n", z, std::string(ElementSymbol(z)).c_str(), atom.energy.total);
        out << line << std::flush;
    }
    return 0;
}

}  // namespace quarnix::atom
