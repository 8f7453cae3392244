#pragma once
// The three-dimensional damage accumulator: defect density over depth and the
// two lateral directions of the target.

#include <array>
#include <cstddef>

namespace quarnix {

/// Defect-density field of 100 depth bins by 21 x 21 lateral bins, kept for
/// the whole run so that later ions see the damage left by earlier ones.
class DamageGrid {
public:
    static constexpr int kDepthBins = 100;
    static constexpr int kLateralBins = 21;
    static constexpr std::size_t kCells =
        static_cast<std::size_t>(kDepthBins) * kLateralBins * kLateralBins;

    /// Defect density of cell [ix][iy][iz] in Å⁻³, depth-major, then iy, then iz.
    std::array<float, kCells> density{};
    float depthMin = 0.0f;              ///< Å
    float depthMax = 1000.0f;           ///< Å
    float depthBin = 10.0f;             ///< Å
    float lateralBinY = 20.0f / 21.0f;  ///< Å
    float lateralBinZ = 20.0f / 21.0f;  ///< Å
    double implantationArea = 100.0;    ///< Å²
    double cutOffEnergy = 0.15;         ///< eV/Å³
    double displacementEnergy = 15.0;   ///< eV
    double recombinationFactor = 0.06;
    double kinchinPease = 0.8;
    double amorphizationDensity = 0.0049968;  ///< Å⁻³
    int level = 0;
    int depositCount = 0;
    double totalDefects = 0.0;
};

}  // namespace quarnix
