#include "validate/ValidateProgram.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

#include "plot/Gnuplot.h"
#include "validate/Evaluate.h"
#include "validate/IonLines.h"
#include "validate/Overlay.h"
#include "validate/Process.h"
#include "validate/ReferenceTable.h"
#include "validate/Statistics.h"
#include "validate/Suite.h"

namespace quarnix::validate {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "Usage: quarnix-validate [--quick | --full] [options]\n"
    "\n"
    "Runs the validation suite (validation/cases/*.in) with quarnix, compares the\n"
    "projected ranges with the reference moments and with each other, prints a\n"
    "table (check, quantity, Quarnix, reference, deviation, tolerance, verdict) and\n"
    "draws the profiles into validation.png.  Exit status 0 when every check\n"
    "passes, 1 when one fails, 2 for a wrong command line, 3 when a run fails.\n"
    "\n"
    "  --quick            few ions per case; each tolerance widened by three\n"
    "                     standard errors (the default)\n"
    "  --full             enough ions for the stated tolerances\n"
    "  --ions N           N ions for every case instead\n"
    "  --only TEXT        only the checks whose name contains TEXT\n"
    "  --known-failures F checks listed in F (one name a line) may fail\n"
    "  --out DIR          results, runs and figure (default: validation-results)\n"
    "  --cache DIR        table caches, shared by all runs (default: $QUARNIX_CACHE,\n"
    "                     else ${XDG_CACHE_HOME:-$HOME/.cache}/quarnix/)\n"
    "  --quarnix PATH     the simulator (default: next to this program)\n"
    "  --suite DIR        the suite directory (default: the source tree's validation/)\n"
    "  --densities DIR    free-atom densities N*.den that seed the cache\n"
    "  --reuse            keep a case's earlier run when its input is unchanged\n"
    "                     and it ended well (resumes an interrupted full run;\n"
    "                     the simulator itself is not compared)\n"
    "  --list             list the cases and checks, run nothing\n";

struct Options {
    Mode mode = Mode::Quick;
    long ions = 0;
    std::string only;
    std::optional<fs::path> known_failures;
    fs::path out = "validation-results";
    std::optional<fs::path> cache;
    ProgramDefaults paths;
    bool list = false;
    bool reuse = false;
};

std::optional<Options> ParseOptions(const std::vector<std::string>& args, const ProgramDefaults& defaults,
                                    std::ostream& err) {
    Options o;
    o.paths = defaults;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                err << "quarnix-validate: " << a << " needs a value\n";
                return std::nullopt;
            }
            return args[++i];
        };
        if (a == "--quick") {
            o.mode = Mode::Quick;
        } else if (a == "--full") {
            o.mode = Mode::Full;
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--reuse") {
            o.reuse = true;
        } else if (a == "--ions") {
            const auto v = value();
            if (!v) return std::nullopt;
            char* end = nullptr;
            o.ions = std::strtol(v->c_str(), &end, 10);
            if (*end != '\0' || o.ions < 1 || o.ions > 100000000) {
                err << "quarnix-validate: --ions needs a positive whole number\n";
                return std::nullopt;
            }
        } else if (a == "--only" || a == "--known-failures" || a == "--out" || a == "--cache" ||
                   a == "--quarnix" || a == "--suite" || a == "--densities") {
            const auto v = value();
            if (!v) return std::nullopt;
            if (a == "--only") o.only = *v;
            if (a == "--known-failures") o.known_failures = *v;
            if (a == "--out") o.out = *v;
            if (a == "--cache") o.cache = *v;
            if (a == "--quarnix") o.paths.quarnix = *v;
            if (a == "--suite") o.paths.suite_dir = *v;
            if (a == "--densities") o.paths.densities_dir = *v;
        } else {
            err << "quarnix-validate: unknown argument " << a << "\n" << kUsage;
            return std::nullopt;
        }
    }
    return o;
}

fs::path DefaultCache() {
    if (const char* cache = std::getenv("QUARNIX_CACHE"); cache != nullptr && *cache != '\0') return cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0')
        return fs::path(xdg) / "quarnix";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return fs::path(home) / ".cache" / "quarnix";
    return "quarnix-cache";
}

std::string ReadText(const fs::path& file, bool& ok) {
    std::ifstream in(file, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Copies the free-atom densities into the cache where they are missing.
bool SeedCache(const fs::path& cache, const fs::path& densities, std::ostream& err) {
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (!fs::is_directory(cache)) {
        err << "quarnix-validate: cannot create the cache directory " << cache.string() << "\n";
        return false;
    }
    int found = 0;
    for (const auto& entry : fs::directory_iterator(densities, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != 7 || name[0] != 'N' || entry.path().extension() != ".den") continue;
        ++found;
        if (!fs::exists(cache / name)) fs::copy_file(entry.path(), cache / name, ec);
        if (ec) {
            err << "quarnix-validate: cannot copy " << entry.path().string() << ": " << ec.message() << "\n";
            return false;
        }
    }
    if (found == 0) {
        err << "quarnix-validate: no free-atom densities N*.den in " << densities.string() << "\n";
        return false;
    }
    return true;
}

/// Runs one case in OUT/runs/<case>/ and reads its ions.
std::optional<std::vector<FinishedIon>> RunCase(const SuiteCase& entry, long ions, const Options& o,
                                                const fs::path& cache, std::ostream& err) {
    bool ok = false;
    const fs::path source = o.paths.suite_dir / "cases" / (entry.name + ".in");
    const std::string input = ReadText(source, ok);
    if (!ok) {
        err << "quarnix-validate: cannot read " << source.string() << "\n";
        return std::nullopt;
    }
    const fs::path dir = o.out / "runs" / entry.name;
    const std::string input_name = entry.name + ".in";
    // A later NumberOfImplants overrides the case file's own.
    const std::string run_input =
        input + "\n\n# Number of ions chosen by quarnix-validate.\nNumberOfImplants " + std::to_string(ions) + "\n";
    bool earlier_input = false, earlier_status = false;
    if (o.reuse && ReadText(dir / input_name, earlier_input) == run_input && earlier_input &&
        ReadText(dir / "status.txt", earlier_status) == "0\n" && earlier_status) {
        std::ifstream out(dir / "stdout.txt", std::ios::binary);
        std::string error;
        if (auto list = ReadIonLines(out, error); list && !list->empty()) {
            err << "quarnix-validate: " << entry.name << ": " << ions << " ions, earlier run reused\n";
            return list;
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    {
        std::ofstream copy(dir / input_name, std::ios::binary);
        copy << run_input;
        if (!copy) {
            err << "quarnix-validate: cannot write " << (dir / input_name).string() << "\n";
            return std::nullopt;
        }
    }
    std::string prefix = fs::absolute(cache).lexically_normal().string();
    if (prefix.back() != '/') prefix += '/';
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = RunProcess(fs::absolute(o.paths.quarnix), {input_name}, dir,
                                            {"EDTDIR=" + prefix, "TABLES3DDIR=" + prefix}, dir / "stdout.txt",
                                            dir / "stderr.txt");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ofstream(dir / "status.txt") << result.exit_status << "\n";
    if (!result.started || result.exit_status != 0) {
        err << "quarnix-validate: " << entry.name << ": "
            << (!result.started ? result.message
                                : "quarnix ended with status " + std::to_string(result.exit_status) +
                                      " (see " + (dir / "stderr.txt").string() + ")")
            << "\n";
        return std::nullopt;
    }
    std::ifstream out(dir / "stdout.txt", std::ios::binary);
    std::string error;
    auto list = ReadIonLines(out, error);
    if (!list) {
        err << "quarnix-validate: " << entry.name << ": " << (dir / "stdout.txt").string() << ": " << error << "\n";
        return std::nullopt;
    }
    char timing[64];
    std::snprintf(timing, sizeof timing, "%.1f s", seconds);
    err << "quarnix-validate: " << entry.name << ": " << ions << " ions, " << timing << "\n";
    return list;
}

}  // namespace

int RunValidateProgram(const std::vector<std::string>& args, const ProgramDefaults& defaults, std::ostream& out,
                       std::ostream& err) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << kUsage;
        return kAllPassed;
    }
    const auto parsed = ParseOptions(args, defaults, err);
    if (!parsed) return kUsageError;
    const Options& o = *parsed;

    Suite suite = DefaultSuite();
    if (!o.only.empty()) suite = suite.Select(o.only);
    if (suite.checks.empty()) {
        err << "quarnix-validate: no check matches " << o.only << "\n";
        return kUsageError;
    }
    auto ions_of = [&](const SuiteCase& c) { return o.ions > 0 ? o.ions : c.Ions(o.mode); };
    if (o.list) {
        for (const SuiteCase& c : suite.cases) out << c.name << "  " << ions_of(c) << " ions  " << c.label << "\n";
        for (const SuiteCheck& c : suite.checks) out << c.Id() << "\n";
        return kAllPassed;
    }

    bool ok = false;
    const fs::path reference_file = o.paths.suite_dir / "reference" / "range-moments.csv";
    std::istringstream reference_text(ReadText(reference_file, ok));
    std::string error;
    const auto references = ok ? ReadReferenceMoments(reference_text, error) : std::nullopt;
    if (!references) {
        err << "quarnix-validate: " << reference_file.string() << ": " << (ok ? error : "cannot be read") << "\n";
        return kRunFailed;
    }
    std::set<std::string> known;
    if (o.known_failures) {
        const std::string text = ReadText(*o.known_failures, ok);
        if (!ok) {
            err << "quarnix-validate: cannot read " << o.known_failures->string() << "\n";
            return kRunFailed;
        }
        known = ParseKnownFailures(text);
    }
    const fs::path cache = o.cache ? *o.cache : DefaultCache();
    if (!SeedCache(cache, o.paths.densities_dir, err)) return kRunFailed;
    std::error_code ec;
    fs::create_directories(o.out, ec);

    std::map<std::string, std::vector<FinishedIon>> ions;
    std::map<std::string, RunStatistics> runs;
    bool complete = true;
    for (const SuiteCase& c : suite.cases) {
        auto list = RunCase(c, ions_of(c), o, cache, err);
        if (!list) {
            complete = false;
            continue;
        }
        const auto statistics = Summarise(*list);
        if (!statistics) {
            err << "quarnix-validate: " << c.name << ": no ion came to rest in the target\n";
            complete = false;
            continue;
        }
        runs[c.name] = *statistics;
        ions[c.name] = std::move(*list);
    }

    const auto rows = EvaluateChecks(suite, runs, *references, o.mode, known);
    const std::string mode_line = std::string("quarnix-validate, ") + (o.mode == Mode::Quick ? "quick" : "full") +
                                  " mode" + (o.ions > 0 ? ", " + std::to_string(o.ions) + " ions per case" : "") +
                                  (o.mode == Mode::Quick ? " (tolerances widened by 3 standard errors)" : "") + "\n";
    const std::string report = mode_line + "\n" + FormatRunSummary(suite, runs) + "\n" + FormatTable(rows);
    out << report;
    std::ofstream(o.out / "validation.txt", std::ios::binary) << report;

    const std::string script =
        BuildOverlayScript(suite, ions, runs, *references, "validation.png",
                           "Quarnix validation (" + std::string(o.mode == Mode::Quick ? "quick" : "full") + " mode)");
    if (!script.empty()) {
        const auto gnuplot = plot::FindOnPath("gnuplot");
        const fs::path png = o.out / "validation.png";
        fs::remove(png, ec);
        if (!gnuplot) {
            err << "quarnix-validate: gnuplot not found, no figure (apt-get install gnuplot-nox)\n";
            complete = false;
        } else {
            const auto result = plot::RunGnuplot(*gnuplot, o.out, script);
            if (!result.started || result.exit_status != 0 || !fs::exists(png)) {
                err << "quarnix-validate: gnuplot failed: " << result.messages << "\n";
                complete = false;
            } else {
                out << "figure: " << png.string() << "\n";
            }
        }
    }
    if (!complete) return kRunFailed;
    return AllPassed(rows) ? kAllPassed : kChecksFailed;
}

}  // namespace quarnix::validate
