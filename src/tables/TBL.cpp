#include "tables/TBL.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ios>
#include <iostream>
#include <new>
#include <string>

#include "tables/TableKey.h"
#include "util/Error.h"

namespace quarnix {

namespace {

/// `name` with the characters after its last '.' replaced by `extension`.
std::string WithExtension(const std::string& name, const char* extension) {
    const std::size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + extension;
}

std::unique_ptr<double[]> AllocateTable(const std::string& failure_message) {
    std::unique_ptr<double[]> table(new (std::nothrow) double[kPairTableValues]);
    if (!table) Fatal(ExitStatus::OutOfMemory, failure_message);
    return table;
}

bool AllFinite(const double* values) {
    for (std::size_t k = 0; k < kPairTableValues; ++k) {
        if (!std::isfinite(values[k])) return false;
    }
    return true;
}

/// Converts between the host's doubles and the little-endian order of the
/// binary files (a no-op on little-endian hosts).
void SwapToLittleEndian(double* values) {
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t k = 0; k < kPairTableValues; ++k) {
            values[k] = std::bit_cast<double>(__builtin_bswap64(std::bit_cast<std::uint64_t>(values[k])));
        }
    } else {
        (void)values;
    }
}

/// Writes `text` to `log` with the stream's default number format (6
/// significant digits), whatever format the caller has left on it.
class DefaultFormat {
public:
    explicit DefaultFormat(std::ostream& out) : out_(out), flags_(out.flags()), precision_(out.precision()) {
        out.flags(std::ios_base::dec | std::ios_base::skipws);
        out.precision(6);
    }
    ~DefaultFormat() {
        out_.flags(flags_);
        out_.precision(precision_);
    }
    DefaultFormat(const DefaultFormat&) = delete;
    DefaultFormat& operator=(const DefaultFormat&) = delete;

private:
    std::ostream& out_;
    std::ios_base::fmtflags flags_;
    std::streamsize precision_;
};

/// The text that starts a binary table, its NUL included: "nE=72,n_S=51,nV=7".
std::array<char, 18> BinaryHeaderText() {
    std::array<char, 18> text{};
    std::snprintf(text.data(), text.size(), "nE=%2d,n_S=%2d,nV=%1d", kEnergyCount, kImpactCount, kValueCount);
    return text;
}

}  // namespace

TBL::TBL() { Reset(); }
TBL::~TBL() = default;

void TBL::Reset() {
    for (auto& table : tables_) table.reset();
    header_.fill('%');
}

void TBL::Bind(const List<AtomRecord>& atoms, const SpecificPotentialTable& potentials, std::string table_dir,
               std::ostream& log) {
    atoms_ = &atoms;
    potentials_ = &potentials;
    tableDirectory_ = std::move(table_dir);
    log_ = &log;
}

void TBL::LoadAll(const List<AtomRecord>& atoms, const SpecificPotentialTable& potentials,
                  std::string table_dir, std::ostream& log) {
    Bind(atoms, potentials, std::move(table_dir), log);
    LoadAll();
}

void TBL::LoadAll() {
    if (atoms_ == nullptr) return;
    const int count = std::min(atoms_->Count(), kTableElements);
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < count; ++j) {
            const std::string name = FileName(i, j);
            if (!LoadBinary(i, j, name) && LoadASCII(i, j, name)) SaveBinary(i, j, name);
        }
    }
}

const AtomRecord& TBL::Atom(int index) const {
    if (atoms_ != nullptr) {
        int position = 1;
        for (const AtomRecord& atom : *atoms_) {
            if (position == index) return atom;
            ++position;
        }
    }
    Fatal(ExitStatus::NoTargetAtom,
          "# Error: TBL, no element " + std::to_string(index) + " in the atom list\n");
}

std::string TBL::FileName(int Zi, int Zj, const SpecificPotentialTable& potentials) {
    char name[32];
    std::snprintf(name, sizeof name, "%cel%02d%02d.v%d.dat", PotentialLetter(PotentialType(potentials, Zi, Zj)), Zi,
                  Zj, kNuclearTableVersion);
    return name;
}

std::string TBL::FileName(int i, int j) const {
    return FileName(Atom(i + 1).Z, Atom(j + 1).Z, *potentials_);
}

TableKey TBL::TableKeyOf(int i, int j) const {
    return TableKeyOf(Atom(i + 1), Atom(j + 1), *potentials_, tableDirectory_);
}

TableKey TBL::TableKeyOf(const AtomRecord& projectile, const AtomRecord& target,
                         const SpecificPotentialTable& potentials, const std::string& table_dir) {
    const int type_code = PotentialType(potentials, projectile.Z, target.Z);
    TableKey key("nuclear table " + std::to_string(kNuclearTableVersion));
    key.Add("Z1", projectile.Z).Add("Z2", target.Z).Add("W1", projectile.mass).Add("W2", target.mass);
    key.Add("potential", type_code);
    if (!IsAnalyticPotential(type_code)) {
        char name[32];
        std::snprintf(name, sizeof name, "ssf%02d%02d.%s", projectile.Z, target.Z,
                      static_cast<PotentialCode>(type_code) == PotentialCode::SpecificWithSlope ? "dat"
                                                                                                 : "wopd");
        key.AddFile("screening", table_dir + name);
    }
    return key;
}

TBL::ReadResult TBL::ParseASCII(int i, int j, const std::string& text, std::string& problem) {
    if (text.size() < kTableHeaderBytes) {
        problem = "is shorter than its header";
        return ReadResult::Damaged;
    }
    auto table = AllocateTable("\n# Error: TBL::LoadASCII, Can't allocate " + std::to_string(kPairTableBytes) +
                               " bytes !! \n\n");

    // The header block is taken as it is; then the table's numbers separated
    // by white space.  Anything after them is ignored.
    const char* cursor = text.data() + kTableHeaderBytes;
    const char* const end = text.data() + text.size();
    const auto is_space = [](char c) {
        return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    for (std::size_t k = 0; k < kPairTableValues; ++k) {
        while (cursor != end && is_space(*cursor)) ++cursor;
        if (cursor == end) {
            problem = "holds " + std::to_string(k) + " of " + std::to_string(kPairTableValues) + " numbers";
            return ReadResult::Damaged;
        }
        const char* token = cursor;
        while (cursor != end && !is_space(*cursor)) ++cursor;
        const char* number = (*token == '+') ? token + 1 : token;
        double value = 0.0;
        const auto [stop, error] = std::from_chars(number, cursor, value);
        if (error != std::errc() || stop != cursor || !std::isfinite(value)) {
            problem = "item " + std::to_string(k + 1) + " \"" + std::string(token, cursor) + "\" is not a number";
            return ReadResult::Damaged;
        }
        table[k] = value;
    }

    std::memcpy(header_.data(), text.data(), kTableHeaderBytes);
    tables_[SlotIndex(i, j)] = std::make_unique<PairTable>(std::move(table));
    return ReadResult::Loaded;
}

bool TBL::LoadASCII(int i, int j, const std::string& name) {
    const std::string path = tableDirectory_ + WithExtension(name, "dat");
    tables_[SlotIndex(i, j)].reset();
    const CachedFile file = ReadCachedFile(path);
    if (file.state == CachedFile::State::Missing) return false;
    const std::string key_problem = CachedFileProblem(path, file, TableKeyOf(i, j));
    if (!key_problem.empty()) {
        LogRecomputing(*log_, path, key_problem);
        return false;
    }
    std::string problem;
    switch (ParseASCII(i, j, file.content, problem)) {
        case ReadResult::Damaged:
            *log_ << "# Warning: TBL::LoadASCII, " << path << ' ' << problem
                  << "; the table will be computed again\n";
            return false;
        case ReadResult::Loaded:
            break;
    }
    *log_ << "# Found ... " << path << '\n';
    return true;
}

// Binary table layout (".lit"), 205832 bytes:
//   bytes 0..16     "nE=72,n_S=51,nV=7" (format "nE=%2d,n_S=%2d,nV=%1d" with
//                   the energy, impact-parameter and value counts; note "n_S"
//                   where the text file has "nS")
//   byte  17        NUL
//   bytes 18..199   the rest of the header buffer (readers ignore them; after
//                   a text table was read these are its '%' characters and
//                   its closing line feed)
//   bytes 200..     the table, 72 × 51 × 7 IEEE-754 doubles, little-endian,
//                   energy-major, then impact parameter, then value number.
// Reading it back gives the same doubles bit for bit.
void TBL::SaveBinary(int i, int j, const std::string& name) {
    const std::string path = tableDirectory_ + WithExtension(name, "lit");
    const std::array<char, 18> header_text = BinaryHeaderText();
    std::memcpy(header_.data(), header_text.data(), header_text.size());
    const PairTable* pair = tables_[SlotIndex(i, j)].get();
    if (pair == nullptr) Fatal(ExitStatus::CannotWrite, "# Error: TBL::SaveBinary, no table for " + path + "\n");
    std::string bytes(header_.data(), kTableHeaderBytes);
    const std::size_t start = bytes.size();
    bytes.resize(start + kPairTableBytes);
    std::memcpy(bytes.data() + start, pair->Values(), kPairTableBytes);
    SwapToLittleEndian(reinterpret_cast<double*>(bytes.data() + start));
    WriteFileAtomically(path, bytes, "# Error: TBL::SaveBinary, cannot write ");
    WriteTableKey(path, TableKeyOf(i, j), Xxh64Of(bytes.data(), bytes.size()));
}

bool TBL::LoadBinary(int i, int j, const std::string& name) {
    const std::string path = tableDirectory_ + WithExtension(name, "lit");
    const CachedFile file = ReadCachedFile(path);
    if (file.state == CachedFile::State::Missing) return false;
    const std::string key_problem = CachedFileProblem(path, file, TableKeyOf(i, j));
    if (!key_problem.empty()) {
        LogRecomputing(*log_, path, key_problem);
        return false;
    }
    auto table = AllocateTable("\n# Error: TBL::LoadBinary, I Can't Allocate " + std::to_string(kPairTableBytes) +
                               " bytes !!\n");
    std::array<char, kTableHeaderBytes> header{};
    const std::size_t header_bytes = std::min(file.content.size(), kTableHeaderBytes);
    std::memcpy(header.data(), file.content.data(), header_bytes);
    const std::size_t table_bytes = std::min(file.content.size() - header_bytes, kPairTableBytes);
    if (header_bytes == kTableHeaderBytes)
        std::memcpy(table.get(), file.content.data() + kTableHeaderBytes, table_bytes);
    const bool longer = file.content.size() > kTableHeaderBytes + kPairTableBytes;
    SwapToLittleEndian(table.get());

    const char* problem = nullptr;
    if (header_bytes + table_bytes < kTableHeaderBytes + kPairTableBytes) {
        problem = "is shorter than a table";
    } else if (longer) {
        problem = "is longer than a table";
    } else if (std::memcmp(header.data(), BinaryHeaderText().data(), BinaryHeaderText().size()) != 0) {
        problem = "has no table header";
    } else if (!AllFinite(table.get())) {
        problem = "holds values that are not numbers";
    }
    if (problem != nullptr) {
        *log_ << "# Warning: TBL::LoadBinary, " << path << ' ' << problem << "; the file is not used\n";
        return false;
    }

    header_ = header;
    tables_[SlotIndex(i, j)] = std::make_unique<PairTable>(std::move(table));
    *log_ << "# Found \x1b[34m" << path << " \x1b[0m(" << table_bytes / kPairTableBytes * 100 << "%) OK. \n";
    return true;
}

void TBL::Generate(int i, int j) {
    if (atoms_ == nullptr || potentials_ == nullptr || log_ == nullptr) {
        Fatal(ExitStatus::BadParameter, "# Error: TBL::Generate, the table set has no atom list\n");
    }
    const AtomRecord& projectile = Atom(i);
    const AtomRecord& target = Atom(j);
    const std::string name = FileName(i - 1, j - 1);
    std::ostream& log = *log_;
    {
        const DefaultFormat format(log);
        log << "# Generating nuclear stopping table " << name << '\n';
        log << "# Z1 = " << projectile.Z << ",Z2 = " << target.Z << ",W1 = " << projectile.mass
            << ",W2 = " << target.mass << '\n';
    }

    TC calculation;
    calculation.Init(projectile.Z, target.Z, projectile.mass, target.mass, kEnergyCount, *potentials_,
                     tableDirectory_);
    for (int iE = 0; iE < kEnergyCount; ++iE) calculation.CalculateIndex(iE, log);
    log << '\n';
    const std::string path = tableDirectory_ + name;
    calculation.SAVE_ASCII(path, kEnergyCount);
    // A binary copy left from other inputs is not this table's: the next
    // start makes a new one from the text table.
    const std::string binary_path = tableDirectory_ + WithExtension(name, "lit");
    std::remove(binary_path.c_str());
    std::remove(KeyFilePath(binary_path).c_str());

    // Read back what was written, so that the run uses exactly what later
    // runs will load from the file, and record what it was computed from.
    tables_[SlotIndex(i - 1, j - 1)].reset();
    const CachedFile written = ReadCachedFile(path);
    std::string problem = written.reason;
    if (written.state == CachedFile::State::Read)
        WriteTableKey(path, TableKeyOf(i - 1, j - 1), Xxh64Of(written.content.data(), written.content.size()));
    if (written.state != CachedFile::State::Read ||
        ParseASCII(i - 1, j - 1, written.content, problem) != ReadResult::Loaded) {
        Fatal(ExitStatus::CannotOpen, "# Error: TBL::Generate, I can't read back " + path +
                                          (problem.empty() ? std::string() : " (" + problem + ")") + "\n");
    }
    log << "# Found ... " << path << '\n';
}

const PairTable* TBL::GenerateMissing(int i, int j) {
    Generate(i, j);
    return tables_[SlotIndex(i - 1, j - 1)].get();
}

}  // namespace quarnix
