#include "output/PositionMap.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "util/Error.h"
#include "util/Format.h"
#include "util/WrittenFile.h"

namespace quarnix {

namespace {

constexpr int kN = PositionGrid::kCellsPerAxis;
/// Cell side as a fraction of the range of an axis (50 cells).
constexpr double kCellFraction = 0.02;
/// Å → nm.
constexpr double kNmPerAngstrom = 0.1;
/// Å³ → cm³.
constexpr double kCm3PerAngstrom3 = 1e-24;
/// (Å² / Å³) → cm⁻¹: turns dose × area / volume into at/cm³.
constexpr double kPerCmPerPerAngstrom = 1e8;
/// Side used for the volume of a cell along an axis whose range is empty.
constexpr double kEmptyRangeSide_A = 1.0;

/// Cell index along one axis of an offset (Å, ≥ 0 from the start of the
/// range) and the cell side (Å).
///
/// An entry at the very end of the range (the one that set the maximum) gives
/// offset / side = 50, one past the last cell: it counts in the last cell,
/// which it touches.  When the range is empty (side 0: every entry has the
/// same coordinate, 0, on that axis) every entry lies at the start of the
/// range and takes index 0 rather than the undefined 0 / 0.
int AxisIndex(double offset_A, double side_A) {
    if (!(side_A > 0.0)) return 0;
    const double q = offset_A / side_A;
    if (!(q >= 0.0)) return 0;
    if (!(q < kN)) return kN - 1;
    return static_cast<int>(q);
}

/// The side (Å) a cell has in the volume: its width along the axis, or 1 Å
/// for an empty range, so that a map of ions without lateral spread (or all
/// at the surface) still gets finite concentrations, those of a slab 1 Å
/// thick, instead of a zero volume and infinite values.
double VolumeSide(double side_A) { return side_A > 0.0 ? side_A : kEmptyRangeSide_A; }

void WriteTextMap(const PositionGrid& grid, const std::string& name, double total, double outside,
                  double volume_A3, double factor, double dx, double dy, double dz, double y_min,
                  double z_min) {
    std::FILE* file = std::fopen(name.c_str(), "w");
    if (file == nullptr) CloseWritten(file, name);

    std::fprintf(file, "# Real Ions    = %.1lf\n", total);
    std::fprintf(file, "# Virtual Ions = %d\n", grid.entries.Count());
    std::fprintf(file, "# Real Ions outside = %4.2lf %%\n", 100.0 * outside / total);
    std::fprintf(file, "# Volume cell  = %lg cm^3\n", volume_A3 * kCm3PerAngstrom3);
    std::fprintf(file, "# Format:\n");
    std::fprintf(file, "#   X (nm)     Y (nm)     Z (nm) Conc(at/cm^3)\n");
    // The blank lines after each run of k and after each i are the grid
    // layout gnuplot's splot expects.
    for (int i = 0; i < kN; ++i) {
        for (int j = 0; j < kN; ++j) {
            for (int k = 0; k < kN; ++k) {
                std::fprintf(file, "%10.2lf %10.2lf %10.2lf %13.4lg\n", kNmPerAngstrom * i * dx,
                             kNmPerAngstrom * (j * dy + y_min), kNmPerAngstrom * (k * dz + z_min),
                             factor * grid.cells[PositionGrid::CellIndex(i, j, k)]);
            }
            std::fprintf(file, "\n");
        }
        std::fprintf(file, "\n");
    }
    CloseWritten(file, name);
}

}  // namespace

void SavePositionMap(PositionGrid& grid, const std::string& outputDirectory, int species, double dose,
                     double windowArea, bool ascii) {
    grid.cells.assign(PositionGrid::kCellCount, 0.0);

    // First pass: the extent of the map.  The entries hold target coordinates
    // (depth first), so the map's first axis is depth on every wafer
    // orientation.  The ranges start from 0 and so always contain it.
    double x_max = 0.0;
    double y_min = 0.0;
    double y_max = 0.0;
    double z_min = 0.0;
    double z_max = 0.0;
    for (const PositionEntry& e : grid.entries) {
        const Vector3 p{e.x, e.y, e.z};
        x_max = std::max(x_max, p.x);
        y_min = std::min(y_min, p.y);
        y_max = std::max(y_max, p.y);
        z_min = std::min(z_min, p.z);
        z_max = std::max(z_max, p.z);
    }
    const double dx = kCellFraction * x_max;
    const double dy = kCellFraction * (y_max - y_min);
    const double dz = kCellFraction * (z_max - z_min);

    // Second pass: weights into cells; entries in front of the surface only
    // count as outside.
    double total = grid.notImplantedWeight;
    double outside = grid.notImplantedWeight;
    for (const PositionEntry& e : grid.entries) {
        const Vector3 p{e.x, e.y, e.z};
        if (p.x >= 0.0) {
            const int i = AxisIndex(p.x, dx);
            const int j = AxisIndex(p.y - y_min, dy);
            const int k = AxisIndex(p.z - z_min, dz);
            grid.cells[PositionGrid::CellIndex(i, j, k)] += e.weight;
        } else {
            outside += e.weight;
        }
        total += e.weight;
    }
    // (Also catches a total that is not a number.)
    if (!(total > 0.0)) Fatal(ExitStatus::NoRealIons, "RealIons <=0\n");

    const double volume_A3 = VolumeSide(dx) * VolumeSide(dy) * VolumeSide(dz);
    const double factor = dose * windowArea / (total * volume_A3) * kPerCmPerPerAngstrom;

    char name[4096];
    if (ascii) {
        std::snprintf(name, sizeof name, "%s/Ion.%02d.histo3D.dat", outputDirectory.c_str(), species);
        WriteTextMap(grid, name, total, outside, volume_A3, factor, dx, dy, dz, y_min, z_min);
    }

    for (double& cell : grid.cells) cell *= factor;

    std::snprintf(name, sizeof name, "%s/Ion.%02d.histo3D.bin", outputDirectory.c_str(), species);
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) CloseWritten(file, name);
    const std::int32_t dims[3] = {kN, kN, kN};
    const double bounds[6] = {0.0, x_max, y_min, y_max, z_min, z_max};
    std::fwrite(dims, sizeof dims[0], 3, file);
    std::fwrite(bounds, sizeof bounds[0], 6, file);
    std::fwrite(grid.cells.data(), sizeof(double), grid.cells.size(), file);
    CloseWritten(file, name);
}

void SaveCoordinates(const PositionGrid& grid, const std::string& outputDirectory, int species, double dose) {
    char name[4096];
    std::snprintf(name, sizeof name, "%s/Ion.%02d.coordinates.dat", outputDirectory.c_str(), species);
    std::FILE* file = std::fopen(name, "w");
    if (file == nullptr) CloseWritten(file, name);

    std::fprintf(file, "# Format\n");
    std::fprintf(file, "#    X (A)      Y (A)      Z (A) Stat. Weigth Dist. travel. (A)\n");
    // Weights, the dose and the real ions are written to be read back
    // exactly: a rare-event weight of 2^-18 or a tenth of a real ion must not
    // round away.
    double real_ions = 0.0;
    for (const PositionEntry& e : grid.entries) {
        std::fprintf(file, "%10.2lf %10.2lf %10.2lf %12s %10.2lf\n", e.x, e.y, e.z,
                     ShortestText(e.weight).c_str(), e.distance);
        real_ions += e.weight;
    }
    std::fprintf(file, "# Dose (at/cm^2) Real_Ions Virtual_Ions\n");
    std::fprintf(file, "# %14s %9s %12d\n", ShortestText(dose).c_str(), ShortestText(real_ions).c_str(),
                 grid.entries.Count());
    CloseWritten(file, name);
}

}  // namespace quarnix
