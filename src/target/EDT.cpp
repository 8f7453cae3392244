#include "target/EDT.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <new>
#include <numbers>
#include <ostream>
#include <system_error>
#include <vector>

#include <unistd.h>


#include "tables/TableDirectory.h"
#include "tables/STP.h"
#include "tables/TableKey.h"
#include "target/Crystal.h"
#include "util/Error.h"
#include "util/HugePages.h"

namespace quarnix {

namespace {

[[noreturn]] void NoMemory() {
    Fatal(ExitStatus::OutOfMemory, std::string("# No memory: ") + std::strerror(ENOMEM) + "\n");
}

bool Exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

void SkipLine(std::istream& in) { in.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); }

/// Largest point count per axis a table file may announce.
constexpr int kMaxAxisPoints = 4096;

bool UsableGrid(double Lx, int nx, double Ly, int ny, double Lz, int nz) {
    for (double side : {Lx, Ly, Lz})
        if (!(side > 0.0) || !std::isfinite(side)) return false;
    for (int n : {nx, ny, nz})
        if (n < 2 || n > kMaxAxisPoints) return false;
    const long long bytes = 8LL * nx * ny * nz;
    return bytes <= INT_MAX;
}

/// The text of a binary table's header for `binary_path`, a grid of
/// `sides` (Å) and `counts`, and the length of that text before the closing
/// newline; the text is empty when it does not fit (a path too long would cut
/// the numbers off).
std::string BinaryHeaderText(const std::string& binary_path, const std::array<double, 3>& sides,
                             const std::array<std::int32_t, 3>& counts, int* length = nullptr) {
    char header[EDT::kHeaderBytes];
    std::memset(header, ' ', sizeof header);
    const int written = std::snprintf(header, EDT::kHeaderBytes - 1,
                                      " EDT File ( %s ) \n  LADO (A)   N_POINTS\n %f %d\n %f %d\n %f %d ",
                                      binary_path.c_str(), sides[0], counts[0], sides[1], counts[1],
                                      sides[2], counts[2]);
    if (length != nullptr) *length = written;
    if (written < 0 || written >= EDT::kHeaderBytes - 1) return "";
    header[EDT::kHeaderBytes - 1] = '\n';
    return std::string(header, sizeof header);
}

/// Ends the run (301) when the header of the binary table `binary_path`
/// cannot hold its path, before anything is computed or written.
void CheckHeaderRoom(const std::string& binary_path, const std::array<double, 3>& sides,
                     const std::array<std::int32_t, 3>& counts, const char* where) {
    if (!BinaryHeaderText(binary_path, sides, counts).empty()) return;
    int others = 0;
    BinaryHeaderText("", sides, counts, &others);
    const int limit = std::max(EDT::kHeaderBytes - 2 - others, 0);
    Fatal(ExitStatus::CannotWrite,
          std::string("# Error: ") + where + ", the table path " + binary_path + " has " +
              std::to_string(binary_path.size()) + " characters, more than the " +
              std::to_string(limit) + " its header holds: choose a shorter EDTDIR\n");
}

}  // namespace

std::string ElectronDensityDirectory() { return DirectoryPrefix("EDTDIR"); }

RadialTableSet& RadialTables() {
    static const std::unique_ptr<RadialTableSet> tables = std::make_unique<RadialTableSet>();
    return *tables;
}

const std::array<double, 999>& PathScreeningTable() {
    // The same universal function (and coefficients) as the nuclear
    // scattering uses, so that the collision and the path agree.
    static const std::array<double, 999> table = [] {
        std::array<double, 999> phi{};
        for (std::size_t i = 0; i < phi.size(); ++i) {
            const double x = static_cast<double>(i) / 200.0;
            phi[i] = 0.18179 * std::exp(-3.2 * x) + 0.50986 * std::exp(-0.9423 * x) +
                     0.28018 * std::exp(-0.4029 * x) + 0.02817 * std::exp(-0.2016 * x);
        }
        return phi;
    }();
    return table;
}

// --- Radial tables -------------------------------------------------------------

void EDT1D::ReadTable(const std::string& directory, const std::string& name, std::ostream& log) {
    const std::string path = directory + name;
    errno = 0;
    std::ifstream file(path);
    if (!file) {
        const int error = errno;
        log << '\n';
        if (Exists(path))
            Fatal(ExitStatus::CannotOpen, "# Error: EDT1D::ReadTable, File (1D) cannot be read (" +
                                              std::string(std::strerror(error)) + "): " + path + "\n");
        Fatal(ExitStatus::CannotOpen, "# Error: EDT1D::ReadTable, File (1D) not found: " + path + "\n");
    }
    auto refuse = [&](const std::string& why) {
        log << '\n';
        Fatal(ExitStatus::CannotOpen, "# Error: EDT1D::ReadTable, File (1D) " + why + ": " + path + "\n");
    };
    // Pairs until an item that is not a number, a negative radius or a
    // density that is not positive; a value that is not finite, or a radius
    // not beyond the one before, is an error.
    int stored = 0;
    std::string words[2];
    while (stored < kRadialPoints && file >> words[0] >> words[1]) {
        double values[2];
        bool numbers = true;
        for (int n = 0; n < 2; ++n) {
            char* end = nullptr;
            values[n] = std::strtod(words[n].c_str(), &end);
            numbers = numbers && end != words[n].c_str() && *end == '\0';
        }
        if (!numbers) break;
        const double r = values[0];
        const double rho = values[1];
        if (!std::isfinite(r) || !std::isfinite(rho))
            refuse("holds a value that is not a finite number in pair " + std::to_string(stored + 1));
        if (r < 0.0 || !(rho > 0.0)) break;
        if (stored > 0 && !(r > radius[static_cast<std::size_t>(stored - 1)]))
            refuse("radii do not increase at pair " + std::to_string(stored + 1));
        radius[static_cast<std::size_t>(stored)] = r;
        logDensity[static_cast<std::size_t>(stored)] = std::log(rho);
        ++stored;
    }
    lastIndex = stored - 1;
    log << "(" << path << ") ND = " << lastIndex << '\n';
    if (!Usable())
        Fatal(ExitStatus::CannotOpen,
              "# Error: EDT1D::ReadTable, File (1D) holds fewer than four pairs: " + path + "\n");
}

double EDT1D::Electrons() const {
    // ln ρ is linear in r between pairs, as in the file; Simpson's rule on
    // 16 sub-intervals of each is far inside the 1 % the check allows.
    constexpr int kSteps = 16;
    double sum = 0.0;
    for (int n = 0; n < lastIndex; ++n) {
        const double r0 = radius[static_cast<std::size_t>(n)];
        const double r1 = radius[static_cast<std::size_t>(n + 1)];
        const double l0 = logDensity[static_cast<std::size_t>(n)];
        const double l1 = logDensity[static_cast<std::size_t>(n + 1)];
        const double h = (r1 - r0) / kSteps;
        double part = 0.0;
        for (int k = 0; k <= kSteps; ++k) {
            const double f = static_cast<double>(k) / kSteps;
            const double r = r0 + (r1 - r0) * f;
            const double weight = (k == 0 || k == kSteps) ? 1.0 : (k % 2 == 1 ? 4.0 : 2.0);
            part += weight * r * r * std::exp(l0 + (l1 - l0) * f);
        }
        sum += part * h / 3.0;
    }
    return 4.0 * std::numbers::pi * sum;
}

void EDT1D::ReadAtom(const std::string& directory, int atomic_number, std::ostream& log) {
    char name[16];
    std::snprintf(name, sizeof name, "N%02i.den", atomic_number);
    ReadTable(directory, name, log);
    const double electrons = Electrons();
    if (!(std::fabs(electrons - atomic_number) <= 0.01 * atomic_number)) {
        char text[96];
        std::snprintf(text, sizeof text, "holds %.4g electrons, not the %d of its element (1 %% allowed)",
                      electrons, atomic_number);
        Fatal(ExitStatus::CannotOpen,
              std::string("# Error: EDT1D::ReadTable, File (1D) ") + text + ": " + directory + name + "\n");
    }
}

// --- 3D table --------------------------------------------------------------------

void EDT::Allocate(double Lx, double Ly, double Lz, int nx, int ny, int nz) {
    if (!UsableGrid(Lx, nx, Ly, ny, Lz, nz))
        Fatal(ExitStatus::BadParameter,
              "# Error: EDT::Allocate, unusable grid " + std::to_string(nx) + " x " +
                  std::to_string(ny) + " x " + std::to_string(nz) + "\n");
    sides_ = {Lx, Ly, Lz};
    counts_ = {nx, ny, nz};
    size_ = 8 * nx * ny * nz;
    // Bricks of kBrick³ points; the padding points of partial bricks are never read.
    auto bricks = [](int count) { return static_cast<std::size_t>((count + kBrick - 1) / kBrick); };
    const std::size_t brick_points = static_cast<std::size_t>(kBrick) * kBrick * kBrick;
    const std::size_t row_stride = brick_points;                     // next brick along k
    const std::size_t plane_stride = bricks(nz) * row_stride;        // next brick along j
    const std::size_t volume_stride = bricks(ny) * plane_stride;     // next brick along i
    auto offsets = [](int count, std::size_t brick_stride, std::size_t point_stride) {
        std::vector<std::size_t> table(static_cast<std::size_t>(count));
        for (int n = 0; n < count; ++n)
            table[static_cast<std::size_t>(n)] = static_cast<std::size_t>(n / kBrick) * brick_stride +
                                                 static_cast<std::size_t>(n % kBrick) * point_stride;
        return table;
    };
    offsetX_ = offsets(nx, volume_stride, static_cast<std::size_t>(kBrick) * kBrick);
    offsetY_ = offsets(ny, plane_stride, static_cast<std::size_t>(kBrick));
    offsetZ_ = offsets(nz, row_stride, 1);
    values_ = AllocateLargeTable(bricks(nx) * volume_stride);
    if (!values_) NoMemory();
    for (std::size_t lane = 0; lane < 4; ++lane) {
        const std::size_t axis = lane < 3 ? lane : 2;
        const int n = counts_[axis];
        laneSide_[lane] = sides_[axis];
        laneHalfSide_[lane] = 0.5 * sides_[axis];
        laneCount_[lane] = n;
        laneHalfIndex_[lane] = n / 2;
        laneHalfCount_[lane] = 0.5 * n;
        laneLastCell_[lane] = n - 2;
    }
    UseWideArithmetic(true);
}

bool EDT::ReadBinary(std::istream& file, const std::string& binary_path, std::ostream& log) {
    SkipLine(file);
    SkipLine(file);
    double Lx = 0.0, Ly = 0.0, Lz = 0.0;
    int nx = 0, ny = 0, nz = 0;
    file >> Lx >> nx >> Ly >> ny >> Lz >> nz;
    if (!file || !UsableGrid(Lx, nx, Ly, ny, Lz, nz)) {
        log << "# Warning: EDT::ReadTable3D, unusable header in " << binary_path
            << "; the file is passed over\n";
        return false;
    }
    SkipLine(file);
    Allocate(Lx, Ly, Lz, nx, ny, nz);
    // The file's order, one plane of constant i at a time, into the bricks:
    // a copy of the whole table in the file's order would be megabytes of
    // fresh memory for the system to clear, for nothing.
    std::vector<double> plane(static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz));
    const auto plane_bytes = static_cast<std::streamsize>(plane.size() * sizeof(double));
    std::streamsize got = 0;
    for (int i = 0; i < nx; ++i) {
        file.read(reinterpret_cast<char*>(plane.data()), plane_bytes);
        got += file.gcount();
        if (file.gcount() != plane_bytes) break;
        std::size_t n = 0;
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) SetValue(i, j, k, plane[n++]);
    }
    if (got != size_) {
        log << "# Warning: EDT::ReadTable3D, " << binary_path << " holds " << got << " of " << size_
            << " bytes; the file is passed over\n";
        values_.reset();
        return false;
    }
    log << "# 3D binary density table read\n#\t(" << binary_path << ") " << got << "/" << size_ << '\n';
    return true;
}

int EDT::ReadTable3D(const std::string& directory, const std::string& name, int save,
                     std::ostream& log) {
    const std::string path = directory + name;
    const std::string binary_path = path + ".lit";
    if (std::ifstream binary{binary_path, std::ios::binary}) {
        if (ReadBinary(binary, binary_path, log)) return 0;
    } else if (const int error = errno; Exists(binary_path)) {
        log << "# Warning: EDT::ReadTable3D, " << binary_path << " cannot be read ("
            << std::strerror(error) << "); the file is passed over\n";
    }

    errno = 0;
    std::ifstream text(path);
    if (!text) {
        // No table yet is the normal case of a first run: the caller builds it.
        if (const int error = errno; Exists(path))
            Fatal(ExitStatus::CannotOpen, "# Error: EDT::ReadTable3D, " + path + " cannot be read (" +
                                              std::strerror(error) + ")\n");
        return 1;
    }
    // Text form: two lines of free text, "Lx nx Ly ny Lz nz", then the values
    // in storage order (k fastest); a missing or malformed value reads as 0.
    SkipLine(text);
    SkipLine(text);
    double Lx = 0.0, Ly = 0.0, Lz = 0.0;
    int nx = 0, ny = 0, nz = 0;
    text >> Lx >> nx >> Ly >> ny >> Lz >> nz;
    if (!text || !UsableGrid(Lx, nx, Ly, ny, Lz, nz))
        Fatal(ExitStatus::CannotOpen, "# Error: EDT::ReadTable3D, Unusable header in: " + path + "\n");
    SkipLine(text);
    Allocate(Lx, Ly, Lz, nx, ny, nz);
    std::string word;
    bool more = true;
    for (int i = 0; i < nx && more; ++i)
        for (int j = 0; j < ny && more; ++j)
            for (int k = 0; k < nz && more; ++k) {
                more = static_cast<bool>(text >> word);
                if (more) SetValue(i, j, k, std::atof(word.c_str()));
            }
    text.close();
    log << "# 3D ASCII density table read\n\t(" << path << ")\n";
    if (save) SaveBinTable3D(path, log);
    return 0;
}

// Binary table file (".lit"): a header of exactly 301 bytes, blanks except
// for the text " EDT File ( <file path> ) \n  LADO (A)   N_POINTS\n
// <Lx> <nx>\n <Ly> <ny>\n <Lz> <nz> " at its start (%f and %d, followed by
// one zero byte) and a newline as byte 300; then the nx·ny·nz values as raw
// little-endian IEEE-754 doubles in storage order (i outermost, k
// innermost).  The reader skips two lines, reads the six numbers and skips
// to the newline at byte 300.
void EDT::SaveBinTable3D(const std::string& path, std::ostream& log) const {
    const std::string binary_path = path + ".lit";
    CheckHeaderRoom(binary_path, sides_, counts_, "EDT::SaveBinTable3D");
    std::string bytes = BinaryHeaderText(binary_path, sides_, counts_);
    const std::size_t start = bytes.size();
    bytes.resize(start + static_cast<std::size_t>(size_));
    char* out = bytes.data() + start;
    for (int i = 0; i < counts_[0]; ++i)
        for (int j = 0; j < counts_[1]; ++j)
            for (int k = 0; k < counts_[2]; ++k) {
                const double value = Value(i, j, k);
                std::memcpy(out, &value, sizeof value);
                out += sizeof value;
            }
    // Written under a temporary name and renamed into place, so that a run
    // reading the table at the same time sees the old file or the new one.
    WriteFileAtomically(binary_path, bytes, "# Error: EDT::SaveBinTable3D, cannot write ");
    log << "# Binary 3D density table written (" << binary_path << ")\n";
}

void EDT::CreateIADS(const Crystal& crystal, const std::string& directory, const std::string& name,
                     const RadialTableSet& radial, std::ostream& log) {
    const auto started = std::chrono::steady_clock::now();
    const Vector3& lattice = crystal.LatticeParameters();
    const double a = lattice.x;
    const double b = lattice.y;
    const double c = lattice.z;
    constexpr int n = kSuperpositionPoints;
    // A path the binary header cannot hold is refused before the long
    // superposition, not after it.
    CheckHeaderRoom(directory + name + ".lit", {a, b, c}, {n, n, n}, "EDT::CreateIADS");
    Allocate(a, b, c, n, n, n);

    // The sites flattened once; a site whose element has no table read (an
    // element outside 1..9, or an empty alternative) adds nothing.
    struct Source {
        Vector3 position;
        const EDT1D* native;       ///< the whole site when pure
        const EDT1D* alternative;  ///< null for a pure site
        double occupancy;
    };
    auto table_of = [&radial](int element) -> const EDT1D* {
        if (element < 0 || element >= static_cast<int>(radial.size())) return nullptr;
        const EDT1D& table = radial[static_cast<std::size_t>(element)];
        return table.Usable() ? &table : nullptr;
    };
    std::vector<Source> sources;
    sources.reserve(static_cast<std::size_t>(crystal.SiteList.Count()));
    for (const Site& site : crystal.SiteList) {
        if (site.occupancy == 1.0) {
            sources.push_back({site.position, table_of(site.occupant), nullptr, 1.0});
        } else {
            sources.push_back({site.position, table_of(site.native), table_of(site.alternative),
                               site.occupancy});
        }
    }

    for (int i = 0; i < n; ++i) {
        const double x = -a / 2 + i * a / n;
        for (int j = 0; j < n; ++j) {
            const double y = -b / 2 + j * b / n;
            for (int k = 0; k < n; ++k) {
                const double z = -c / 2 + k * c / n;
                const Vector3 point{x, y, z};
                double sum = 0.0;
                for (const Source& source : sources) {
                    const double r = Length(point - source.position);
                    if (source.alternative == nullptr && source.occupancy == 1.0) {
                        if (source.native != nullptr) sum += source.native->Interpolate(r);
                    } else {
                        const double first = source.native != nullptr ? source.native->Interpolate(r) : 0.0;
                        const double second =
                            source.alternative != nullptr ? source.alternative->Interpolate(r) : 0.0;
                        sum += source.occupancy * first + (1.0 - source.occupancy) * second;
                    }
                }
                SetValue(i, j, k, sum);
            }
        }
        log << std::setw(8) << (n - i) << "\b\b\b\b\b\b\b\b\b";
    }

    const std::string path = directory + name;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    log << "# " << elapsed.count() << " seconds\n";
    SaveBinTable3D(path, log);
}

void EDT::LocateSamples(const Vector3* points, int count, Cell* cells) const {
    if (wide_) {
        LocateSamplesWide(points, count, cells);
    } else {
        LocateSamplesPortable(points, count, cells);
    }
    // The first and last corners of each cell: tables of several megabytes
    // are mostly out of cache, and the loads of every sample then overlap.
    const double* v = values_.get();
    for (int n = 0; n < count; ++n) {
        __builtin_prefetch(v + cells[n].x0 + cells[n].y0 + cells[n].z0);
        __builtin_prefetch(v + cells[n].x1 + cells[n].y1 + cells[n].z1);
    }
}

void EDT::Densities(const Vector3* points, int count, double* rho) const {
    if (!values_) {
        for (int n = 0; n < count; ++n) rho[n] = 1e-10;
        return;
    }
    constexpr int kBatch = 32;
    Cell cells[kBatch];
    for (int first = 0; first < count; first += kBatch) {
        const int n = count - first < kBatch ? count - first : kBatch;
        LocateSamples(points + first, n, cells);
        InterpolateSamples(cells, n, rho + first);
    }
}

void EDT::InterpolateSamples(const Cell* cells, int count, double* rho) const {
    if (wide_) {
        InterpolateSamplesWide(cells, count, rho);
    } else {
        for (int n = 0; n < count; ++n) rho[n] = Interpolate(cells[n]);
    }
}

void EDT::LocateSamplesPortable(const Vector3* points, int count, Cell* cells) const {
    for (int axis = 0; axis < 3; ++axis) {
        const double side = sides_[static_cast<std::size_t>(axis)];
        const int n = counts_[static_cast<std::size_t>(axis)];
        const std::vector<std::size_t>& offsets = axis == 0 ? offsetX_ : axis == 1 ? offsetY_ : offsetZ_;
        auto coordinate = [axis](const Vector3& p) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; };
        auto store = [&](int i, int g, double w) {
            Cell& cell = cells[i];
            const std::size_t lo = offsets[static_cast<std::size_t>(g)];
            const std::size_t hi = offsets[static_cast<std::size_t>(g) + 1];
            if (axis == 0) {
                cell.x0 = lo, cell.x1 = hi, cell.wx = w;
            } else if (axis == 1) {
                cell.y0 = lo, cell.y1 = hi, cell.wy = w;
            } else {
                cell.z0 = lo, cell.z1 = hi, cell.wz = w;
            }
        };
        for (int i = 0; i + 1 < count; i += 2) {
            const double c0 = coordinate(points[i]);
            const double c1 = coordinate(points[i + 1]);
            int g0, g1;
            double w0, w1;
            if (!LocatePair(c0, side, n, c1, side, n, g0, w0, g1, w1)) {
                Locate(c0, side, n, g0, w0);
                Locate(c1, side, n, g1, w1);
            }
            store(i, g0, w0);
            store(i + 1, g1, w1);
        }
        if (count % 2 != 0) {
            int g;
            double w;
            Locate(coordinate(points[count - 1]), side, n, g, w);
            store(count - 1, g, w);
        }
    }
}

double EDT::PathElectronicLoss(double Z1, double M1, const Vector3& start, const Vector3& direction,
                               double e0, double e1, double length, int z2, STP& stopping,
                               const List<Vector3>& nearby) const {
    return PathElectronicLossWith(
        [&stopping](double v, double z1, double rs) { return stopping.Stopping(v, z1, rs); }, Z1,
        M1, start, direction, e0, e1, length, z2, nearby);
}

void EDT::SampledPoints(std::uint64_t bits, const Vector3& start, const Vector3& direction,
                        double length, int* index, Vector3* at) {
    constexpr int kRun = kPathSamples / kSampledPoints;
    const double h = length / kPathSamples;
    // One draw gives the point of every run: twenty bits each, scaled to
    // 0 .. kRun - 1 (the points of a run are drawn equally often to 1e-5).
    constexpr int kBits = 20;
    static_assert(kBits * kSampledPoints <= 64);
    for (int k = 0; k < kSampledPoints; ++k) {
        const std::uint64_t r = (bits >> (kBits * k)) & ((std::uint64_t{1} << kBits) - 1);
        index[k] = kRun * k + static_cast<int>((r * kRun) >> kBits);
        at[k] = start + direction * (h * index[k]);
    }
}

void EDT::PrepareSampledPath(const Vector3& start, const Vector3& direction, double length,
                             std::uint64_t bits, SampledPath& path) const {
    path.bits = bits;
    path.start = start;
    path.direction = direction;
    path.length = length;
    if (!PathKept(bits)) return;  // no point read
    SampledPoints(bits, start, direction, length, path.index, path.at);
    if (!values_) return;
    LocateSamples(path.at, kSampledPoints, path.cells);
    // The corners of a cell lie on four lines of the table (z outermost
    // neighbours are adjacent in storage).
    const double* v = values_.get();
    for (const Cell& cell : path.cells) {
        __builtin_prefetch(v + cell.x0 + cell.y1 + cell.z0);
        __builtin_prefetch(v + cell.x1 + cell.y0 + cell.z0);
    }
}

double EDT::SampledPathElectronicLoss(double Z1, double M1, const Vector3& start,
                                      const Vector3& direction, double e0, double e1,
                                      double length, int z2, STP& stopping,
                                      const List<Vector3>& nearby, FastRandom& rng,
                                      const SampledPath* prepared) const {
    return SampledPathElectronicLossWith(
        [&stopping](double v, double z1, double rs) { return stopping.Stopping(v, z1, rs); }, Z1,
        M1, start, direction, e0, e1, length, z2, nearby, rng, prepared);
}

}  // namespace quarnix
