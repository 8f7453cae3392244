/*
 * Writes a grid of weighted ion positions to disk and compares the files with values worked out by
 * hand. Most tests fill a PositionGrid through AddPosition, save it into a fresh temporary
 * directory, then read the map or coordinate table back by name. A map save also scales the cells
 * inside the grid, so the grid is passed as a mutable object and can be inspected afterwards. Two
 * further tests expect a FatalError instead, one for a total weight of zero and one for files that
 * cannot be written, and also check what is left on disk.
 */
#include "output/PositionMap.h"

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.h"
#include "util/Error.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

constexpr double kDose = 1e15;   // ions/cm²
constexpr double kArea = 29.5;   // Å², window area
constexpr int kN = 50;
// The header takes 12 + 48 = 60 bytes, so the bounds start at byte 12 and the cells at byte 60.
// ReadBinary relies on these same offsets.
constexpr std::size_t kBinarySize = 3 * 4 + 6 * 8 + 125000 * 8;  // 1 000 060 bytes

/// Line of the text map holding cell (i, j, k): six header lines, one blank
/// line after each run of k and another after each i.
std::size_t TextLine(int i, int j, int k) { return 6 + static_cast<std::size_t>(i) * (kN * 51 + 1) + j * 51 + k; }

// An empty cells vector means the file had the wrong size, so tests that index cells assert the
// count of 125000 first.
struct BinaryMap {
    std::int32_t dims[3] = {0, 0, 0};
    double bounds[6] = {0, 0, 0, 0, 0, 0};  ///< 0, Xmax, Ymin, Ymax, Zmin, Zmax
    std::vector<double> cells;
};

// A wrong size is reported with EXPECT because ASSERT needs a void function; the early return then
// keeps the copies below from reading past the end of the bytes. The fields are copied one by one
// because the 12 bytes of dims would be followed by alignment padding in the struct but have none
// in the file.
BinaryMap ReadBinary(const fs::path& file) {
    const std::string bytes = ReadFile(file);
    BinaryMap map;
    EXPECT_EQ(bytes.size(), kBinarySize);
    if (bytes.size() != kBinarySize) return map;
    std::memcpy(map.dims, bytes.data(), sizeof map.dims);
    std::memcpy(map.bounds, bytes.data() + 12, sizeof map.bounds);
    map.cells.resize(125000);
    std::memcpy(map.cells.data(), bytes.data() + 60, 125000 * sizeof(double));
    return map;
}

// Blank lines are kept as empty strings, and a final newline adds no extra element, so the size of
// the result is the exact line count.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Format(const char* format, double a, double b, double c, double d) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

struct Placed {
    Vector3 position;  ///< target coordinates, depth first, Å
    double weight;
};

// The travelled distance is passed as 0 because the map tests make no check that depends on it.
PositionGrid GridFor(const std::vector<Placed>& placed) {
    PositionGrid grid;
    for (const Placed& p : placed)
        grid.AddPosition(p.position.x, p.position.y, p.position.z, p.weight, 0.0);
    return grid;
}

TEST(SavePositionMap, WeightsLandInTheirCells) {
    // Range X 0..100 (dx = 2), Y −20..30 (dy = 1), Z −10..40 (dz = 1).  The
    // entries sit mid-cell, except the two that set the maxima (index 50 on
    // that axis, counted in cell 49).  The last one lies in front of the
    // surface: only outside weight, whatever its Y and Z.
    const std::vector<Placed> placed = {
        {{100.0, -20.0, -10.0}, 1.0},  // cell (49, 0, 0)
        {{25.0, 30.0, 40.0}, 2.0},     // cell (12, 49, 49)
        {{0.0, 0.5, 0.5}, 0.5},        // cell (0, 20, 10)
        {{-5.0, 7.0, 7.0}, 0.3},       // outside
    };
    // The sum 1.0 + 2.0 + 0.5 + 0.3 includes the ion outside, so that ion lowers the concentration
    // in the cells although it fills none of them.
    const double total = 3.8;
    const double volume = (0.02 * 100.0) * (0.02 * 50.0) * (0.02 * 50.0);
    // Concentration per unit of weight, in ions/cm³. The factor 1e8 converts Å²/Å³ to 1/cm (1e-16
    // / 1e-24). Here the volume is 2 × 1 × 1 = 2 Å³, which gives F ≈ 3.88e23.
    const double F = kDose * kArea / (total * volume) * 1e8;

    // The binary map is expected in both passes, the text map only when ascii is true.
    for (const bool ascii : {true, false}) {
        SCOPED_TRACE(ascii ? "text" : "binary only");
        PositionGrid grid = GridFor(placed);
        TempDir dir;
        SavePositionMap(grid, dir.path().string(), 7, kDose, kArea, ascii);

        const BinaryMap map = ReadBinary(dir.path() / "Ion.07.histo3D.bin");
        ASSERT_EQ(map.cells.size(), 125000u);
        EXPECT_EQ(map.dims[0], 50);
        EXPECT_EQ(map.dims[1], 50);
        EXPECT_EQ(map.dims[2], 50);
        // The depth range starts at 0 even though one entry lies at −5. The bounds are compared
        // exactly, since they are input coordinates stored without rounding.
        const double bounds[6] = {0.0, 100.0, -20.0, 30.0, -10.0, 40.0};
        for (int b = 0; b < 6; ++b) EXPECT_EQ(map.bounds[b], bounds[b]) << b;

        double sum = 0.0;
        for (double v : map.cells) sum += v;
        EXPECT_DOUBLE_EQ(map.cells[PositionGrid::CellIndex(49, 0, 0)], 1.0 * F);
        EXPECT_DOUBLE_EQ(map.cells[PositionGrid::CellIndex(12, 49, 49)], 2.0 * F);
        EXPECT_DOUBLE_EQ(map.cells[PositionGrid::CellIndex(0, 20, 10)], 0.5 * F);
        EXPECT_DOUBLE_EQ(sum, 3.5 * F);  // nothing anywhere else
        // The grid itself now holds concentrations, no longer plain weights.
        EXPECT_DOUBLE_EQ(grid.cells[PositionGrid::CellIndex(12, 49, 49)], 2.0 * F);

        const fs::path text_file = dir.path() / "Ion.07.histo3D.dat";
        EXPECT_EQ(fs::exists(text_file), ascii);
        if (!ascii) continue;
        const std::vector<std::string> lines = Lines(ReadFile(text_file));
        // Each i takes 50 × 51 + 1 = 2551 lines, so the file has 6 + 50 × 2551 = 127556.
        ASSERT_EQ(lines.size(), 6u + 50u * (50u * 51u + 1u));
        EXPECT_EQ(lines[0], "# Real Ions    = 3.8");
        EXPECT_EQ(lines[1], "# Virtual Ions = 4");
        EXPECT_EQ(lines[2], "# Real Ions outside = 7.89 %");  // 0.3 / 3.8
        EXPECT_EQ(lines[3], "# Volume cell  = 2e-24 cm^3");
        EXPECT_EQ(lines[4], "# Format:");
        EXPECT_EQ(lines[5], "#   X (nm)     Y (nm)     Z (nm) Conc(at/cm^3)");
        // The grid layout: data lines and blank lines exactly where gnuplot
        // expects them.
        std::size_t data = 0;
        // One running index walks the whole file. It has already moved on when a failure message
        // is printed, so the message shows the line number counted from one.
        std::size_t line = 6;
        for (int i = 0; i < kN; ++i) {
            for (int j = 0; j < kN; ++j) {
                for (int k = 0; k < kN; ++k, ++line) data += lines[line].empty() ? 0 : 1;
                EXPECT_TRUE(lines[line++].empty()) << line;
            }
            EXPECT_TRUE(lines[line++].empty()) << line;
        }
        // The loops above prove that the separators are blank; this count proves that no data line
        // is.
        EXPECT_EQ(data, 125000u);
        const char* row = "%10.2lf %10.2lf %10.2lf %13.4lg";
        // Rows give the lower edge of a cell in nm, not its centre: depth 49 × 2 Å = 9.8 nm, Y =
        // −20 Å = −2.0 nm, Z = −10 Å = −1.0 nm.
        EXPECT_EQ(lines[TextLine(49, 0, 0)], Format(row, 9.8, -2.0, -1.0, F));
        EXPECT_EQ(lines[TextLine(12, 49, 49)], Format(row, 2.4, 2.9, 3.9, 2.0 * F));
        EXPECT_EQ(lines[TextLine(0, 20, 10)], Format(row, 0.0, 0.0, 0.0, 0.5 * F));
        // An empty cell still gets its row, with a plain 0. Its edges are 2, −18 and −7 Å.
        EXPECT_EQ(lines[TextLine(1, 2, 3)], "      0.20      -1.80      -0.70             0");
    }
}

TEST(SavePositionMap, EveryEntryInFrontOfTheSurface) {
    // X range empty: the cells stay 0, all the weight is outside, and the
    // files hold no NaN or infinity.
    PositionGrid grid = GridFor({{{-10.0, 5.0, 5.0}, 1.0}, {{-3.0, -2.0, 0.5}, 2.0}});
    TempDir dir;
    SavePositionMap(grid, dir.path().string(), 1, kDose, kArea, true);
    const BinaryMap map = ReadBinary(dir.path() / "Ion.01.histo3D.bin");
    EXPECT_EQ(map.bounds[1], 0.0);
    // ASSERT stops at the first bad cell instead of reporting up to 125000 of them.
    for (double v : map.cells) ASSERT_EQ(v, 0.0);
    const std::string text = ReadFile(dir.path() / "Ion.01.histo3D.dat");
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(lines[0], "# Real Ions    = 3.0");
    EXPECT_EQ(lines[2], "# Real Ions outside = 100.00 %");
    // None of the header lines contains these letters, so a match could only come from a number.
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_EQ(text.find("inf"), std::string::npos);
}

TEST(SavePositionMap, EmptyLateralRange) {
    // One ion at (X, 0, 0): Y and Z ranges are empty.  The entry takes index 0
    // on those axes (and 49 in depth, being the maximum), and the cell volume
    // uses a side of 1 Å there: dx × 1 × 1.
    PositionGrid grid = GridFor({{{250.0, 0.0, 0.0}, 0.75}});
    TempDir dir;
    SavePositionMap(grid, dir.path().string(), 2, kDose, kArea, true);
    const BinaryMap map = ReadBinary(dir.path() / "Ion.02.histo3D.bin");
    ASSERT_EQ(map.cells.size(), 125000u);
    const double bounds[6] = {0.0, 250.0, 0.0, 0.0, 0.0, 0.0};
    // The 1 Å side is used for the volume alone; the stored bounds keep the empty range as 0 to 0.
    for (int b = 0; b < 6; ++b) EXPECT_EQ(map.bounds[b], bounds[b]) << b;
    const double volume = 0.02 * 250.0;
    const double F = kDose * kArea / (0.75 * volume) * 1e8;
    // The only ion carries the whole weight, so 0.75 cancels and the cell holds dose × area /
    // volume, about 5.9e23 ions/cm³.
    EXPECT_DOUBLE_EQ(map.cells[PositionGrid::CellIndex(49, 0, 0)], 0.75 * F);
    double sum = 0.0;
    for (double v : map.cells) sum += v;
    EXPECT_DOUBLE_EQ(sum, 0.75 * F);

    const std::string text = ReadFile(dir.path() / "Ion.02.histo3D.dat");
    EXPECT_NE(text.find("# Volume cell  = 5e-24 cm^3\n"), std::string::npos);
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_EQ(text.find("inf"), std::string::npos);
}

TEST(SavePositionMap, CellsAreClearedForEachMap) {
    // This ion is the maximum on all three axes and falls in cell (49, 49, 49). The second ion
    // shares only the depth index, so a value left over from the first map would show up there.
    PositionGrid grid = GridFor({{{10.0, 1.0, 1.0}, 1.0}});
    TempDir dir;
    SavePositionMap(grid, dir.path().string(), 1, kDose, kArea, false);
    const double* storage = grid.cells.data();
    grid.Clear();
    grid.AddPosition(10.0, -1.0, -1.0, 1.0, 0.0);  // the mirror image: cell (49, 0, 0)
    // The same file number replaces the first map, so the file read below is the second one.
    SavePositionMap(grid, dir.path().string(), 1, kDose, kArea, false);
    EXPECT_EQ(grid.cells.data(), storage);  // reused, not reallocated
    const BinaryMap map = ReadBinary(dir.path() / "Ion.01.histo3D.bin");
    ASSERT_EQ(map.cells.size(), 125000u);
    EXPECT_EQ(map.cells[PositionGrid::CellIndex(49, 49, 49)], 0.0);  // the first map's cell
    EXPECT_GT(map.cells[PositionGrid::CellIndex(49, 0, 0)], 0.0);
}

// Both an empty grid and one whose entries all weigh 0 must be refused, as the weight total is a
// divisor in the concentration.
TEST(SavePositionMap, NoRealIonsIsFatal) {
    struct Case {
        const char* name;
        std::vector<Placed> placed;
    };
    const Case cases[] = {
        {"no entries", {}},
        {"zero weight", {{{10.0, 1.0, 1.0}, 0.0}, {{-4.0, 1.0, 1.0}, 0.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PositionGrid grid = GridFor(c.placed);
        TempDir dir;
        try {
            SavePositionMap(grid, dir.path().string(), 1, kDose, kArea, true);
            ADD_FAILURE() << "no fatal error";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.code(), 403);
            EXPECT_EQ(e.message(), "RealIons <=0\n");
        }
        // The error has to come before any file is created, so no partial map is left behind.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// Coordinates are written in Å, unlike the nm of the text map, and the whole file is compared
// character by character. The footer sums the weights, 0.5 + 1.25 = 1.75, and counts the entries.
// A grid without entries is accepted here, while SavePositionMap rejects it.
TEST(SaveCoordinates, RowsAndFooter) {
    struct Case {
        const char* name;
        std::vector<PositionEntry> entries;
        std::string expected;
    };
    const std::string head = "# Format\n#    X (A)      Y (A)      Z (A) Stat. Weigth Dist. travel. (A)\n";
    const std::string foot = "# Dose (at/cm^2) Real_Ions Virtual_Ions\n";
    const Case cases[] = {
        {"two entries",
         {{1.234, -5.5, 7.0, 0.5, 123.456}, {1000.0, 0.0, -0.004, 1.25, 0.0}},
         head + "      1.23      -5.50       7.00          0.5     123.46\n" +
             "   1000.00       0.00      -0.00         1.25       0.00\n" + foot +
             "#          1e+15      1.75            2\n"},
        // A rare-event weight (2^-18) and a tenth of a real ion keep every digit.
        {"small weights",
         {{1.0, 2.0, 3.0, 3.90625e-6, 4.0}, {1.0, 2.0, 3.0, 0.1, 4.0}},
         head + "      1.00       2.00       3.00  3.90625e-06       4.00\n" +
             "      1.00       2.00       3.00          0.1       4.00\n" + foot +
             "#          1e+15 0.10000390625000001            2\n"},
        {"no entries", {}, head + foot + "#          1e+15         0            0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PositionGrid grid;
        for (const PositionEntry& e : c.entries) grid.AddPosition(e.x, e.y, e.z, e.weight, e.distance);
        TempDir dir;
        SaveCoordinates(grid, dir.path().string(), 3, kDose);
        const std::string text = ReadFile(dir.path() / "Ion.03.coordinates.dat");
        EXPECT_EQ(text, c.expected);
        // The weight column reads back as the very weights stored.
        std::istringstream in(text);
        std::string line;
        for (const PositionEntry& e : c.entries) {
            // Skips the two heading lines before the first row; later rows follow directly.
            do std::getline(in, line);
            while (line.starts_with("#"));
            double x, y, z, weight;
            std::istringstream(line) >> x >> y >> z >> weight;
            // Exact equality is intended: the printed digits must be enough to restore the same
            // double.
            EXPECT_EQ(weight, e.weight) << line;
        }
    }
}

// Covers two kinds of failure: a directory that does not exist makes opening fail, while /dev/full
// opens normally and fails only once data reaches the device. The coordinate file is short enough
// to sit in a stream buffer, so its error may not appear until the flush or close.
TEST(PositionMapWriters, FilesThatCannotBeWrittenEndTheRun) {
    TempDir dir;
    const std::string missing = (dir.path() / "no" / "such").string();
    TempDir full;  // every file a full disk
    for (const char* name : {"Ion.01.histo3D.dat", "Ion.01.histo3D.bin", "Ion.01.coordinates.dat"})
        fs::create_symlink("/dev/full", full.path() / name);
    auto expect_301 = [](const std::function<void()>& write, const char* what) {
        try {
            write();
            ADD_FAILURE() << what;
        } catch (const FatalError& e) {
            EXPECT_EQ(e.status(), ExitStatus::CannotWrite) << what;
            EXPECT_NE(e.message().find("Ion.01."), std::string::npos) << e.message();
        }
    };
    for (const std::string& directory : {missing, full.path().string()}) {
        PositionGrid grid = GridFor({{{10.0, 1.0, 1.0}, 1.0}});
        expect_301([&] { SavePositionMap(grid, directory, 1, kDose, kArea, true); }, "text map");
        // Without the text map, the binary file alone has to raise the error.
        expect_301([&] { SavePositionMap(grid, directory, 1, kDose, kArea, false); }, "binary map");
        expect_301([&] { SaveCoordinates(grid, directory, 1, kDose); }, "coordinates");
    }
    // The writers must not create the missing directories themselves.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace quarnix
