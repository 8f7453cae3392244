#include "target/EDT.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <limits>
#include <new>
#include <ostream>
#include <vector>

#include <unistd.h>


#include "tables/TableDirectory.h"
#include "tables/STP.h"
#include "target/Crystal.h"
#include "util/Error.h"
#include "util/HugePages.h"

namespace quarnix {

namespace {

[[noreturn]] void NoMemory() {
    Fatal(ExitStatus::OutOfMemory, std::string("# No memory: ") + std::strerror(ENOMEM) + "\n");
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
    std::ifstream file(path);
    if (!file) {
        log << '\n';
        Fatal(ExitStatus::CannotOpen, "# Error: EDT1D::ReadTable, File (1D) not found: " + path + "\n");
    }
    int stored = 0;
    while (stored < kRadialPoints) {
        double r = 0.0;
        double rho = 0.0;
        if (!(file >> r >> rho)) break;
        if (r < 0.0 || !(rho > 0.0)) break;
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
    std::vector<double> plain(static_cast<std::size_t>(size_ / 8));
    file.read(reinterpret_cast<char*>(plain.data()), size_);
    const std::streamsize got = file.gcount();
    if (got != size_) {
        log << "# Warning: EDT::ReadTable3D, " << binary_path << " holds " << got << " of " << size_
            << " bytes; the file is passed over\n";
        values_.reset();
        return false;
    }
    std::size_t n = 0;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) SetValue(i, j, k, plain[n++]);
    log << "# 3D binary density table read\n#\t(" << binary_path << ") " << got << "/" << size_ << '\n';
    return true;
}

int EDT::ReadTable3D(const std::string& directory, const std::string& name, int save,
                     std::ostream& log) {
    const std::string path = directory + name;
    const std::string binary_path = path + ".lit";
    if (std::ifstream binary{binary_path, std::ios::binary}) {
        if (ReadBinary(binary, binary_path, log)) return 0;
    }

    std::ifstream text(path);
    if (!text) {
        log << "# Error: EDT::ReadTable3D, File not found: " << path << '\n';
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
    // Written under a temporary name and renamed into place, so that a run
    // reading the table at the same time sees the old file or the new one.
    const std::string temporary = binary_path + ".tmp." + std::to_string(::getpid());
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) Fatal(ExitStatus::CannotWrite, "# Error: EDT::SaveBinTable3D, File not found: " + path + "\n");
    log << "# Binary 3D density table";

    char header[kHeaderBytes];
    std::memset(header, ' ', sizeof header);
    const int length = std::snprintf(header, kHeaderBytes - 1,
                                     " EDT File ( %s ) \n  LADO (A)   N_POINTS\n %f %d\n %f %d\n %f %d ",
                                     binary_path.c_str(), sides_[0], counts_[0], sides_[1], counts_[1],
                                     sides_[2], counts_[2]);
    // The numbers must fit before the closing newline; a path too long for
    // the header would cut them off.
    if (length < 0 || length >= kHeaderBytes - 1) {
        log << '\n';
        file.close();
        std::remove(temporary.c_str());
        Fatal(ExitStatus::CannotWrite,
              "# Error: EDT::SaveBinTable3D, Path too long for the table header: " + path + "\n");
    }
    header[kHeaderBytes - 1] = '\n';
    file.write(header, kHeaderBytes);
    std::vector<double> plain;
    plain.reserve(static_cast<std::size_t>(size_ / 8));
    for (int i = 0; i < counts_[0]; ++i)
        for (int j = 0; j < counts_[1]; ++j)
            for (int k = 0; k < counts_[2]; ++k) plain.push_back(Value(i, j, k));
    file.write(reinterpret_cast<const char*>(plain.data()), size_);
    file.close();
    if (!file || std::rename(temporary.c_str(), binary_path.c_str()) != 0) {
        std::remove(temporary.c_str());
        Fatal(ExitStatus::CannotWrite, "# Error: EDT::SaveBinTable3D, File not found: " + path + "\n");
    }
    log << " written (" << binary_path << ")\n";
}

void EDT::CreateIADS(const Crystal& crystal, const std::string& directory, const std::string& name,
                     const RadialTableSet& radial, std::ostream& log) {
    const auto started = std::chrono::steady_clock::now();
    const Vector3& lattice = crystal.LatticeParameters();
    const double a = lattice.x;
    const double b = lattice.y;
    const double c = lattice.z;
    constexpr int n = kSuperpositionPoints;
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

}  // namespace quarnix
