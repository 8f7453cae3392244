// The run record: run.json of a real run, read back with a JSON library.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "TestHelpers.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Boron into 70 nm of amorphous silicon, two dose steps: some ions stop in
// the layer, some go through.  Numbers that do not print exactly in few
// digits must come back exactly.
TEST(RunRecordProcess, RecordsParametersCountsAndMoments) {
    test::TempDir dir;
    const auto env = test::TableCacheIn(dir.path(), {"N05.den", "N14.den"});
    dir.Write("tiny.in",
              "Amorphous 2\nLatticeParameter 5.431 5.431 5.431\n"
              "XTal 2 6 0 0 0 15\nXTal 2 6 0.25 0.25 0.25 15\nXMin 0\nXMax 700\nNextLayer\n"
              "ENERGY 12345.678901234567\nSeed1 4321\nWinA 5.431000000000001\n"
              "Dose 1e14\nNumberOfImplants 20\nNextSimulation\n"
              "Dose 2.5e14\nNumberOfImplants 15\n");
    const auto r = test::RunQuarnix({"tiny.in"}, dir.path(), env);
    ASSERT_EQ(r.status, 0) << r.err;

    const fs::path out = dir.path() / "Dtiny.in";
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().find("run.json."), std::string::npos) << entry.path();
    const json record = json::parse(test::ReadFile(out / "run.json"));

    EXPECT_EQ(record.at("program").at("version"), "2004.10.04");
    EXPECT_EQ(record.at("command_line").back(), "tiny.in");
    EXPECT_EQ(record.at("complete"), true);
    EXPECT_EQ(record.at("seeds").at("Seed1"), 4321);
    EXPECT_EQ(record.at("seeds").at("Seed2"), 5678);  // the default

    // Parameters as used, to the last bit; the implant keywords per step.
    const json& parameters = record.at("parameters");
    EXPECT_EQ(parameters.at("WinA").get<double>(), 5.431000000000001);  // one step above 5.431
    EXPECT_EQ(parameters.at("MaxDepth").get<double>(), 1e10);
    EXPECT_EQ(parameters.at("Atom").at(1).at("symbol"), "Si");
    ASSERT_EQ(record.at("layers").size(), 1u);
    EXPECT_EQ(record.at("layers")[0].at("XMax").get<double>(), 700.0);
    EXPECT_EQ(record.at("layers")[0].at("XTal").size(), 2u);
    const json& dose_steps = record.at("dose_steps");
    ASSERT_EQ(dose_steps.size(), 2u);
    EXPECT_EQ(dose_steps[0].at("ENERGY").get<double>(), 12345.678901234567);
    EXPECT_EQ(dose_steps[1].at("Dose").get<double>(), 2.5e14);
    EXPECT_EQ(dose_steps[1].at("NumberOfImplants"), 15);

    // Every table the run made, with the key file beside it.
    std::set<std::string> kinds;
    for (const json& table : record.at("tables")) {
        kinds.insert(table.at("kind").get<std::string>());
        const std::string path = table.at("path");
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(table.at("key"), test::ReadFile(path + ".key")) << path;
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"nuclear", "local_stopping", "nonlocal_stopping", "electron_density"}));

    // Boron in silicon has a measured random stopping: its stopping is scaled.
    const json& scale = record.at("electronic_stopping_scale");
    ASSERT_EQ(scale.size(), 1u) << scale.dump();
    EXPECT_EQ(scale[0].at("Z"), 5);
    EXPECT_EQ(scale[0].at("layer"), 1);
    EXPECT_EQ(scale[0].at("scaled"), true);
    EXPECT_GT(scale[0].at("factor_min").get<double>(), 0.8);
    EXPECT_LT(scale[0].at("factor_max").get<double>(), 1.2);

    // Per step: the fates add up to the trajectories, the moments lie inside
    // the layer with errors smaller than the spread.
    const json& steps = record.at("steps");
    ASSERT_EQ(steps.size(), 2u);
    int implanted = 0, transmitted = 0, ions = 0;
    for (std::size_t s = 0; s < 2; ++s) {
        const json& step = steps[s];
        EXPECT_EQ(step.at("step"), s + 1);
        EXPECT_GT(step.at("largest_amorphization_percent").get<double>(), 0.0);
        ASSERT_EQ(step.at("species").size(), 1u);
        const json& boron = step.at("species")[0];
        EXPECT_EQ(boron.at("symbol"), "B");
        EXPECT_EQ(boron.at("simulated_ions"), step.at("ions"));
        int sum = 0;
        double share = 0.0;
        for (const char* fate : {"implanted", "backscattered", "transmitted", "not_followed"}) {
            sum += boron.at("fates").at(fate).at("count").get<int>();
            share += boron.at("fates").at(fate).at("share").get<double>();
        }
        EXPECT_EQ(sum, boron.at("trajectories").get<int>());
        EXPECT_NEAR(share, 1.0, 1e-12);
        implanted += boron.at("fates").at("implanted").at("count").get<int>();
        transmitted += boron.at("fates").at("transmitted").at("count").get<int>();
        ions += step.at("ions").get<int>();

        const json& moments = boron.at("moments");
        const double rp = moments.at("Rp_nm").at("value");
        const double straggle = moments.at("dRp_nm").at("value");
        EXPECT_GT(rp, 0.0);
        EXPECT_LT(rp, 70.0);
        EXPECT_GT(straggle, 0.0);
        EXPECT_LT(straggle, 35.0);
        EXPECT_GT(moments.at("Rp_nm").at("standard_error").get<double>(), 0.0);
        EXPECT_LT(moments.at("Rp_nm").at("standard_error").get<double>(), straggle);
        EXPECT_TRUE(moments.at("kurtosis").at("standard_error").is_number());
    }
    EXPECT_EQ(ions, 35);
    EXPECT_EQ(record.at("ions_simulated"), 35);
    EXPECT_GT(implanted, 0);
    EXPECT_GT(transmitted, 0);
    EXPECT_GT(record.at("cpu_seconds").get<double>(), 0.0);
    EXPECT_GT(record.at("ions_per_second").get<double>(), 0.0);
}

}  // namespace
}  // namespace quarnix
