#include "damage/DamageGrid.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "util/Error.h"
#include "util/WrittenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnix {

// ---------------------------------------------------------------------------
// Set-up and growth
// ---------------------------------------------------------------------------

void DamageGrid::Setup(double /*dose_per_cm2*/, double implantation_area_A2,
                       int level_of_simulation, double recombination_factor, double kinchin_pease,
                       double amorphization_density_per_A3, double cut_off_energy_eV_per_A3,
                       double displacement_energy_eV, double /*win_a_A*/, double /*win_b_A*/,
                       int /*step_index*/, const std::string& previous_damage_file) {
    implantationArea = implantation_area_A2;
    level = level_of_simulation;
    recombinationFactor = recombination_factor;
    kinchinPease = kinchin_pease;
    amorphizationDensity = amorphization_density_per_A3;
    cutOffEnergy = cut_off_energy_eV_per_A3;
    displacementEnergy = displacement_energy_eV;
    // Square lateral cells of the implantation area: a cell's volume is A·depthBin.
    lateralBinY = lateralBinZ = static_cast<float>(std::sqrt(implantation_area_A2));

    if (previous_damage_file.empty()) return;
    // The keyword reader ends every text with one blank.  The name is taken
    // (and shortened) once; later steps reload that same file.
    if (!previousDamageNameShortened_) {
        previousDamageName_ = previous_damage_file;
        if (previousDamageName_.back() == ' ') previousDamageName_.pop_back();
        previousDamageNameShortened_ = true;
    }
    LoadPrevious(previousDamageName_);
}

void DamageGrid::GrowToHold(double bins) {
    Grow(static_cast<double>(depthBin) * (std::trunc(bins) + 1.0));
}

void DamageGrid::Grow(double new_max_A) {
    changedAll_ = true;
    const float new_max = static_cast<float>(new_max_A);
    const float new_bin = static_cast<float>((new_max_A - 0.0) * 0.01);
    // Narrower bins would lose resolution already built up; a NaN or an axis
    // beyond float range cannot hold a position either.
    if (!(new_bin >= depthBin) || !std::isfinite(new_max)) return;

    const double old_width = depthBin;
    const double new_width = new_bin;
    // New bin l covers [l·new_width, (l+1)·new_width).  As new_width >=
    // old_width, it starts at or after old bin l, so rows are rebuilt in place
    // in increasing order: row l is overwritten only after every new bin that
    // reads it has been formed.
    std::array<double, kCellsPerDepth> sum;  // one depth row, on the stack
    for (int l = 0; l < kDepthBins; ++l) {
        const double low = l * new_width;
        const double high = (l + 1) * new_width;
        sum.fill(0.0);
        const double first = std::max(static_cast<double>(l), std::floor(low / old_width));
        for (int o = first < kDepthBins ? static_cast<int>(first) : kDepthBins;
             o < kDepthBins && o * old_width < high; ++o) {
            const double overlap = std::min(high, (o + 1) * old_width) - std::max(low, o * old_width);
            if (!(overlap > 0.0)) continue;
            const float* old_row = &density[Index(o, 0, 0)];
            for (std::size_t j = 0; j < kCellsPerDepth; ++j)
                sum[j] += static_cast<double>(old_row[j]) * overlap;
        }
        float* new_row = &density[Index(l, 0, 0)];
        for (std::size_t j = 0; j < kCellsPerDepth; ++j)
            new_row[j] = static_cast<float>(sum[j] / new_width);
    }
    depthBin = new_bin;
    depthMax = new_max;
}

// ---------------------------------------------------------------------------
// Damage file
// ---------------------------------------------------------------------------
//
// Target.damage3D.bin, little-endian, no padding (352,860 bytes):
//
//   offset  type       count            content
//   0       int32      3                100, 21, 21: depth, y and z cell counts
//   12      double     1                0.0: start depth, Å
//   20      double     1                100·depthBin: end depth, Å
//   28      double     2                -10·lateralBinY, 10·lateralBinY: y centres
//                                       of the outermost y cells, Å
//   44      double     2                -10·lateralBinZ, 10·lateralBinZ: likewise z, Å
//   60      double     100 × 21 × 21    percent amorphization density·100/ρam,
//                                       depth index outermost, then y, z innermost
//
// The bytes are assembled explicitly, so the file is the same on any host.

namespace {

constexpr std::size_t kCellBytes = 8;

void PutInt32(unsigned char* out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int b = 0; b < 4; ++b) out[b] = static_cast<unsigned char>(bits >> (8 * b));
}

void PutDouble(unsigned char* out, double value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &value, sizeof value);  // the file's order already
    } else {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        for (int b = 0; b < 8; ++b) out[b] = static_cast<unsigned char>(bits >> (8 * b));
    }
}

std::uint64_t GetBits(const std::string& in, std::size_t offset, std::size_t bytes) {
    std::uint64_t bits = 0;
    for (std::size_t b = 0; b < bytes; ++b)
        bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[offset + b])) << (8 * b);
    return bits;
}

std::int32_t GetInt32(const std::string& in, std::size_t offset) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(GetBits(in, offset, 4)));
}

double GetDouble(const std::string& in, std::size_t offset) {
    return std::bit_cast<double>(GetBits(in, offset, 8));
}

/// A damage file of this simulator: its exact size, its cell counts and a start depth of 0.
bool IsDamageFile(const std::string& content) {
    return content.size() == DamageGrid::kFileBytes &&
           GetInt32(content, 0) == DamageGrid::kDepthBins &&
           GetInt32(content, 4) == DamageGrid::kLateralBins &&
           GetInt32(content, 8) == DamageGrid::kLateralBins && GetDouble(content, 12) == 0.0;
}

}  // namespace

void DamageGrid::WriteFile() const {
    // The whole file is formed in memory and written with one call over the
    // old one (it always has the same length): the run writes it every
    // 10 000 deposits, and a file truncated and refilled a block at a time
    // cost the cascade several per cent of its time in the file system.
    image_.resize(kFileBytes);
    unsigned char* out = image_.data();
    PutInt32(out + 0, kDepthBins);
    PutInt32(out + 4, kLateralBins);
    PutInt32(out + 8, kLateralBins);
    PutDouble(out + 12, 0.0);
    PutDouble(out + 20, 100.0 * static_cast<double>(depthBin));
    PutDouble(out + 28, -10.0 * static_cast<double>(lateralBinY));
    PutDouble(out + 36, 10.0 * static_cast<double>(lateralBinY));
    PutDouble(out + 44, -10.0 * static_cast<double>(lateralBinZ));
    PutDouble(out + 52, 10.0 * static_cast<double>(lateralBinZ));
    for (std::size_t i = 0; i < kCells; ++i)
        PutDouble(out + kFileHeaderBytes + i * kCellBytes,
                  static_cast<double>(density[i]) * 100.0 / amorphizationDensity);

    const std::string path = FilePath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) Fatal(ExitStatus::CannotWrite, "# I can't write in " + path + "\n");
    bool written = WriteAll(fd, {reinterpret_cast<const char*>(out), kFileBytes});
    // A longer file left by something else ends where this one does (a
    // device or a pipe in its place has no length to set).
    struct stat status {};
    if (written && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_size != static_cast<off_t>(kFileBytes))
        written = ::ftruncate(fd, static_cast<off_t>(kFileBytes)) == 0;
    written = (::close(fd) == 0) && written;
    if (!written) Fatal(ExitStatus::CannotWrite, "# I can't write in " + path + "\n");
}

// ---------------------------------------------------------------------------
// Previous damage
// ---------------------------------------------------------------------------

void DamageGrid::LoadPrevious(const std::string& name) {
    changedAll_ = true;
    std::ifstream in(name, std::ios::binary);
    if (!in) Fatal(ExitStatus::CannotOpen, "# I can't open (" + name + ")\n");
    *out_ << "# Reading (" << name << ")\n";

    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string content = std::move(buffer).str();
    auto refuse = [&](const std::string& why) {
        Fatal(ExitStatus::CannotOpen,
              "# Error: DamageGrid::LoadPrevious, (" + name + ") " + why + "\n");
    };
    if (content.empty()) refuse("is empty or not a file");
    if (IsDamageFile(content)) {
        LoadDamageFile(content, name);
    } else if (content.size() >= 12 && GetInt32(content, 0) == kDepthBins &&
               GetInt32(content, 4) == kLateralBins && GetInt32(content, 8) == kLateralBins) {
        refuse("is a damage file cut short: " + std::to_string(content.size()) + " of " +
               std::to_string(kFileBytes) + " bytes");
    } else if (const std::size_t cells = LoadText(content, name); cells < kCells) {
        refuse("holds " + std::to_string(cells) + " whole cells, not the " + std::to_string(kCells) +
               " of a damage grid");
    }
    // What was read must describe a grid: positive widths, finite densities.
    if (!(lateralBinY > 0.0f) || !(lateralBinZ > 0.0f) || !std::isfinite(lateralBinY) ||
        !std::isfinite(lateralBinZ))
        refuse("gives no positive lateral widths");
    for (const float cell : density)
        if (!std::isfinite(cell) || cell < 0.0f) refuse("holds densities that are not numbers of 0 or more");
}

std::size_t DamageGrid::LoadText(const std::string& content, const std::string& name) {
    // Five numbers per cell: X, Y, Z, density (Å⁻³), an ignored value.  The
    // cells follow the grid order and start over after a full pass; reading
    // ends at the end of the text or at the first item that is not a number.
    // A cell counts once all five of its numbers have been read.
    const char* cursor = content.c_str();
    std::size_t cell = 0;
    std::size_t cells_read = 0;
    bool any_cell = false;
    double last_x = 0.0, last_y = 0.0, last_z = 0.0;
    for (;;) {
        double item[5];
        int read = 0;
        for (; read < 5; ++read) {
            char* end = nullptr;
            item[read] = std::strtod(cursor, &end);
            if (end == cursor) break;
            cursor = end;
        }
        if (read < 5) break;
        density[cell] = static_cast<float>(item[3]);
        last_x = item[0];
        last_y = item[1];
        last_z = item[2];
        any_cell = true;
        ++cells_read;
        if (++cell == kCells) cell = 0;
    }
    if (!any_cell) return 0;  // nothing to take a range from: keep the present one

    // The last cell read gives the extent of the grid.
    SetDepthRange(last_x, last_x * 0.01, name);
    lateralBinY = static_cast<float>(2.0 * last_y / kLateralBins);
    lateralBinZ = static_cast<float>(2.0 * last_z / kLateralBins);
    return cells_read;
}

void DamageGrid::LoadDamageFile(const std::string& content, const std::string& name) {
    const double end_depth = GetDouble(content, 20);
    // Dividing the written 100·depthBin by 100 gives depthBin back exactly.
    SetDepthRange(end_depth, end_depth / 100.0, name);
    lateralBinY = static_cast<float>((GetDouble(content, 36) - GetDouble(content, 28)) /
                                     (kLateralBins - 1));
    lateralBinZ = static_cast<float>((GetDouble(content, 52) - GetDouble(content, 44)) /
                                     (kLateralBins - 1));
    // Percent amorphization back to density with this run's ρam.
    for (std::size_t i = 0; i < kCells; ++i)
        density[i] = static_cast<float>(GetDouble(content, kFileHeaderBytes + i * kCellBytes) *
                                        amorphizationDensity / 100.0);
}

void DamageGrid::SetDepthRange(double end_A, double bin_A, const std::string& name) {
    const float new_max = static_cast<float>(end_A);
    const float new_bin = static_cast<float>(bin_A);
    // A depth bin that is not positive would send every later position to a
    // cell outside the grid.
    if (!(new_bin > 0.0f) || !std::isfinite(new_max))
        Fatal(ExitStatus::BadParameter, "# Error: DamageGrid::LoadPrevious, (" + name +
                                            ") gives no positive depth range\n");
    depthMin = 0.0f;
    depthMax = new_max;
    depthBin = new_bin;
}

float DamageGrid::MaxDensity() const {
    // Sixteen independent running maxima, so the comparisons of one pass do
    // not wait for each other and the compiler can keep them in vector
    // registers.  "c > m ? c : m" passes over a NaN cell as a plain loop
    // comparing every cell with the maximum so far does.
    constexpr std::size_t kLanes = 16;
    constexpr std::size_t kWhole = kCells - kCells % kLanes;
    std::array<float, kLanes> top;
    top.fill(-std::numeric_limits<float>::infinity());
    for (std::size_t i = 0; i < kWhole; i += kLanes)
        for (std::size_t k = 0; k < kLanes; ++k) {
            const float c = density[i + k];
            top[k] = c > top[k] ? c : top[k];
        }
    float result = top[0];
    for (std::size_t k = 1; k < kLanes; ++k) result = top[k] > result ? top[k] : result;
    for (std::size_t i = kWhole; i < kCells; ++i)
        result = density[i] > result ? density[i] : result;
    return result;
}

float DamageGrid::MaxDensityOfChanged() {
    float result = -std::numeric_limits<float>::infinity();
    if (changedAll_) {
        result = MaxDensity();
    } else {
        for (std::size_t k = 0; k < changedCount_; ++k) {
            const float c = density[changed_[k]];
            result = c > result ? c : result;
        }
    }
    changedAll_ = false;
    changedCount_ = 0;
    return result;
}

}  // namespace quarnix
