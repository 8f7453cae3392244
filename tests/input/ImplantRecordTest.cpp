#include "input/ImplantRecord.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

namespace quarnix {
namespace {

TEST(ImplantRecord, DefaultRecordBlock) {
    std::ostringstream os;
    PrintImplant(os, ImplantRecord{});
    EXPECT_EQ(os.str(),
              "Implanted atom = 1\n"
              "Energy         = 200 eV\n"
              "Tha, Phi       = 0, 0\tDivergency     = 0\n"
              "Implants       = 10\t\tDose           = 1e+13at/cm^2\n"
              "DoseSplitting  Off\n"
              "Temperature    = 300\t\tRare Event     = 0\n"
              "RS0            = 1.85,1.85,1.85,1.85,1.85,0.0\n"
              "\n");
}

// Every branch taken the other way, in a stream set up as the parameter
// writer leaves it: 4 significant digits, internal adjustment and a width of
// 10 still pending (the long first text is not padded).
TEST(ImplantRecord, BlockInParameterWriterFormat) {
    ImplantRecord r;
    r.ion = 2;
    r.projectiles = {1, 2};
    r.miller = 1;
    r.direction = {1, 1, 0};
    r.tha = 7;  // not shown: Miller selects DIR
    r.divergence = -0.5;
    r.energy = 123456.789;
    r.numberOfImplants = -1;  // used as unsigned
    r.dose = 3e13;
    r.doseSplitting = 1;
    r.doseDistribution = {1e13, 0.0, 2e13};  // zero entries are left out
    r.temperature = 77.35;
    r.rareEvent = 3;
    r.rs0 = {1.5, 2.25, 3.125, 4, 5};

    std::ostringstream os;
    os << std::setw(10) << std::internal << std::setprecision(4);
    PrintImplant(os, r);
    EXPECT_EQ(os.str(),
              "Implanted atoms 1, 2, 0, 0, 0, 0, 0, 0, 0, 0\n"
              "Energy         = 1.235e+05 eV\n"
              "DIR            = (         1,         1,         0 )\tDivergency     = -0.5\n"
              "Implants       = 4294967295\t\tDose           = 3e+13at/cm^2\n"
              "DoseSplitting  On\n"
              "DoseDistribution = 1e+13,2e+13,0.0\n"
              "Temperature    = 77.35\t\tRare Event     = 3\n"
              "RS0            = 1.5,2.25,3.125,4,5,0.0\n"
              "\n");
}

TEST(ImplantRecord, SplittingWithoutPiecesShowsOnlyTheClosingZero) {
    ImplantRecord r;
    r.doseSplitting = 1;
    r.tha = -7.5;
    r.phi = 30;
    std::ostringstream os;
    PrintImplant(os, r);
    const std::string text = os.str();
    EXPECT_NE(text.find("Tha, Phi       = -7.5, 30\tDivergency     = 0\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("DoseSplitting  On\nDoseDistribution = 0.0\nTemperature"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace quarnix
