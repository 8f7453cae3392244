#pragma once
// The gnuplot script that draws a run's figures.
//
// The script never names a file of the run: every value it plots is copied
// into it as an inline data block ($name << EOD), and gnuplot runs in the run
// directory, writing fixed output names.  The only other text from outside is
// the species symbols and the directory name in titles and keys, reduced to
// printable ASCII and written as single-quoted gnuplot strings (inside which
// gnuplot expands nothing: no backslash escapes, no macros, no backquotes).

#include <string>
#include <string_view>
#include <vector>

#include "plot/RunFiles.h"

namespace quarnix::plot {

/// One output file and its size in pixels.
struct FigureFile {
    const char* name;
    int width;
    int height;
};

inline constexpr FigureFile kProfilesPng{"profiles.png", 1024, 720};
inline constexpr FigureFile kProfilesSvg{"profiles.svg", 1024, 720};
inline constexpr FigureFile kPearsonPng{"pearson.png", 1024, 720};
inline constexpr FigureFile kDamagePng{"damage.png", 1024, 960};
inline constexpr FigureFile kAmorphizationPng{"amorphization.png", 1024, 600};

/// The colour of the n-th species of a run (in increasing atom index),
/// "#rrggbb"; the profile, Pearson and legend entries of a species share it.
std::string SpeciesColour(std::size_t n);

/// `text` as a single-quoted gnuplot string: quotes doubled, and control
/// characters (which could end the command) replaced by '?'.
std::string QuoteGnuplot(std::string_view text);

struct PlotScript {
    std::string text;                  ///< the whole script
    std::vector<std::string> outputs;  ///< files it writes, in order
    std::vector<std::string> notes;    ///< figures left out, and why
};

/// The script for every figure the run's contents allow.
PlotScript BuildPlotScript(const RunContents& run);

}  // namespace quarnix::plot
