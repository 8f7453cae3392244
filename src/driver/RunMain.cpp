#include "driver/RunMain.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

#include "cascade/Cascade.h"
#include "driver/EndOfIon.h"
#include "driver/JoinSplitting.h"
#include "driver/RunRecord.h"
#include "driver/RunSetup.h"
#include "driver/Shards.h"
#include "driver/Simulation.h"
#include "input/Parameters.h"
#include "util/Communicator.h"
#include "util/Error.h"
#include "util/WrittenFile.h"

namespace quarnix {

namespace {

constexpr const char* kVersion = "2004.10.04";

void PrintUsage(std::ostream& out) {
    out << "Usage: quarnix INPUT_FILE [DISPLAY]\n"
           "       mpirun -n K quarnix INPUT_FILE\n"
           "       quarnix --shard J/K INPUT_FILE\n"
           "       quarnix --merge INPUT_FILE SHARD_FILE...\n"
           "\n"
           "Simulates the implantation of ions into the layered target described by\n"
           "the keyword file INPUT_FILE.  Results go to the directory \"D\" followed by\n"
           "the base name of INPUT_FILE, created in the working directory.\n"
           "\n"
           "  DISPLAY      a non-zero integer: show and join the results of an earlier\n"
           "               run with the same input instead of simulating\n"
           "  --shard J/K  run shard J (0 to K-1) of a run shared among K processes\n"
           "               and write its finished ions to the output directory\n"
           "               (shard-J-of-K.step-NN.bin) instead of the results\n"
           "  --merge      write the results of INPUT_FILE from the files of its\n"
           "               shards, as mpirun -n K would have written them\n"
           "  --help       print this help and exit\n"
           "  --version    print the version and exit\n"
           "\n"
           "Environment:\n"
           "  TABLES3DDIR  directory of the screening, nuclear and stopping tables\n"
           "               (a plain prefix, \"./\" when unset)\n"
           "  EDTDIR       directory of the electron-density tables (a plain prefix,\n"
           "               \"./\" when unset)\n";
}

/// Appends the running maximum of the damage grid after one ion.
void AppendMaxAmorf(AppendedLines& file, std::uint32_t next_ion, DamageGrid& grid,
                    double& running_max) {
    const double top = grid.MaxDensityOfChanged();
    if (top > running_max) running_max = top;
    file.Print("%lf %lf\n", static_cast<double>(next_ion), running_max);
}

}  // namespace

const char* ProgramVersion() { return kVersion; }

void PrintBanner(std::ostream& out) {
    out << "\x1b[H\x1b[2J" << '\n';
    out << "\x1b[1m" << "\x1b[34m" << "[QRX] " << "\x1b[0m" << "\x1b[34m" << "Quarnix" << "\x1b[31m"
        << " (Version " << kVersion << ")" << "\x1b[1m" << " DAMAGE3D" << " FASE1" << "\x1b[0m"
        << '\n';
    out << "\x1b[0m" << '\n';
}

long DisplaySwitch(const char* text) {
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    return value;  // an out-of-range value saturates and still selects display mode
}

std::int32_t ComputeNTotal(std::int32_t number_of_implants, double dose_per_cm2, double win_a,
                           double win_b) {
    if (number_of_implants <= 0)
        Fatal(ExitStatus::BadParameter,
              "# Error: NumberOfImplants must be a positive number of ions, not " +
                  std::to_string(number_of_implants) + "\n");
    const auto n = static_cast<double>(static_cast<std::uint32_t>(number_of_implants));
    // Real ions falling on the WinA x WinB window (Å², 1 Å² = 1e-16 cm²) per simulated ion.
    const double r = (win_a * win_b * 1e-16) / (n / dose_per_cm2);
    if (!(r >= 1.0)) return number_of_implants;
    const double total = std::ceil(n * r);
    if (!(total <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
        Fatal(ExitStatus::BadParameter,
              "# Error: the dose on the implant window asks for more than 2147483647 ions\n");
    return static_cast<std::int32_t>(total);
}

void RunSimulation(Simulation& sim, int argc, char** argv) {
    RunRecord run_record;
    run_record.Start(argc, argv);
    RunSetup(sim, argc, argv, true, true);
    // The files of the working directory describe this run only.
    for (const char* name : {"DDBC.dat", "CrossSectionMartin_vs_Energy"})
        CloseWritten(std::fopen(name, "w"), name);

    const std::string max_amorf_path = sim.OutputDirectory + "/MaxAmorf_vs_Dose.dat";
    CloseWritten(std::fopen(max_amorf_path.c_str(), "w"), max_amorf_path);
    double running_max = 0.0;
    // Both take a line after every ion; they are kept open for the run.
    AppendedLines max_amorf(max_amorf_path);
    AppendedLines ion_defects("DDBC.dat");
    sim.IonDefectsFile = &ion_defects;
    struct Detach {
        Simulation& sim;
        ~Detach() { sim.IonDefectsFile = nullptr; }
    } detach{sim};

    int step = 1;
    for (const ImplantRecord& record : sim.ImplantList) {
        BeginDoseStep(sim, record, step);
        const std::int32_t n_total = sim.NTotal;
        sim.Err() << "####N_total= " << n_total << '\n';
        std::uint32_t next = 0;
        do {
            RunIon(sim);
            next = EndOfIon(sim);
            AppendMaxAmorf(max_amorf, next, sim.Damage, running_max);
        } while (next <= static_cast<std::uint32_t>(n_total));
        run_record.NoteTables(sim);  // before the step releases its stopping tables
        StepStatistics(sim, step);
        run_record.AddStep(sim, step);
        run_record.Write(sim);
        ++step;
    }
    max_amorf.Close();
    ion_defects.Close();
    JoinSplitting(sim);
    run_record.Complete();
    run_record.Write(sim);
}

int RunMain(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        PrintUsage(std::cout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "Quarnix " << kVersion << " (" << QUARNIX_BUILD_TYPE << " build, "
                  << QUARNIX_COMPILER << ")\n";
        return 0;
    }
    // Under mpirun every process runs a shard of each dose step; rank 0
    // alone prints and writes the outputs.
    const std::unique_ptr<Communicator> communicator = StartCommunicator(argc, argv);
    const int rank = communicator->Rank();
    const int processes = communicator->Size();
    std::ostream silent(nullptr);
    try {
        std::vector<char*> args(argv, argv + argc);
        ShardPlan shard{rank, processes};
        bool shard_alone = false;
        if (args.size() > 1 && std::strcmp(args[1], "--shard") == 0) {
            if (args.size() < 4)
                Fatal(ExitStatus::BadParameter, "# Error: --shard wants J/K and an input file\n");
            if (processes > 1)
                Fatal(ExitStatus::BadParameter, "# Error: --shard runs one shard as a plain process, not under mpirun\n");
            shard = ParseShardPlan(args[2]);
            shard_alone = true;
            args.erase(args.begin() + 1, args.begin() + 3);
        }
        std::vector<std::string> shard_files;
        const bool merge = args.size() > 1 && std::strcmp(args[1], "--merge") == 0;
        if (merge) {
            if (args.size() < 4 || processes > 1)
                Fatal(ExitStatus::BadParameter,
                      "# Error: --merge wants an input file and the files of its shards, in one process\n");
            shard_files.assign(args.begin() + 3, args.end());
            args.resize(3);
            args.erase(args.begin() + 1);
        }
        const int arg_count = static_cast<int>(args.size());
        args.push_back(nullptr);
        char** arg_values = args.data();

        auto sim = std::make_unique<Simulation>();
        if (rank != 0) sim->RedirectOutput(silent, silent);
        PrintBanner(sim->Out());
        sim->SetDefaults();
        ReadRunParameters(*sim, arg_count, arg_values, rank == 0);
        if (arg_count > 2 && DisplaySwitch(arg_values[2]) != 0) {
            if (rank != 0) return 0;
            ShowResults(*sim, arg_count, arg_values);
            JoinSplitting(*sim);
            return 0;
        }
        if (merge)
            MergeShardFiles(*sim, arg_count, arg_values, shard_files);
        else if (processes > 1)
            RunShardedSimulation(*sim, arg_count, arg_values, shard, communicator.get());
        else if (shard_alone)
            RunShardedSimulation(*sim, arg_count, arg_values, shard, nullptr);
        else
            RunSimulation(*sim, arg_count, arg_values);
        return 0;
    } catch (const FatalError& error) {
        std::cout.flush();
        // One write: under mpirun the ranks' output is forwarded in the
        // pieces it was written in, and other ranks' lines would otherwise
        // land inside this message.
        std::string text;
        if (processes > 1)
            text = "# Error: rank " + std::to_string(rank) + " of " + std::to_string(processes) +
                   " failed; the run ends:\n";
        text += error.message();
        std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
        std::cerr.flush();
        if (processes > 1) communicator->Abort(error.code());
        return error.code();
    }
}

}  // namespace quarnix
