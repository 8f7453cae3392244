#include "validate/Suite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "TestHelpers.h"
#include "driver/Simulation.h"
#include "input/ImplantRecord.h"
#include "input/Input.h"
#include "input/Parameters.h"
#include "validate/ReferenceTable.h"

namespace quarnix::validate {
namespace {

namespace fs = std::filesystem;

std::vector<ReferenceMoments> ShippedReferences() {
    std::ifstream in(test::SourcePath("validation/reference/range-moments.csv"));
    std::string error;
    auto table = ReadReferenceMoments(in, error);
    EXPECT_TRUE(table) << error;
    return table ? *table : std::vector<ReferenceMoments>{};
}

TEST(ReferenceTable, ReadsTheShippedTable) {
    const auto table = ShippedReferences();
    ASSERT_EQ(table.size(), 10u);
    const ReferenceMoments* boron = FindReference(table, "a-Si", "B", 10, "peer");
    ASSERT_NE(boron, nullptr);
    EXPECT_DOUBLE_EQ(boron->rp_nm, 42.70);
    EXPECT_DOUBLE_EQ(boron->straggle_nm, 19.12);
    const ReferenceMoments* arsenic = FindReference(table, "a-Si", "As", 150, "LSS");
    ASSERT_NE(arsenic, nullptr);
    EXPECT_DOUBLE_EQ(arsenic->rp_nm, 92.8);
    EXPECT_EQ(FindReference(table, "a-Si", "As", 150, "peer"), nullptr);
}

TEST(ReferenceTable, RefusesTablesItCannotTrust) {
    const char* bad[] = {
        "",                                                          // no header
        "# only a comment\n",                                        // no header
        "target,ion,energy_keV,Rp_nm,source\na-Si,B,10,42.7,peer\n", // no dRp column
        "target,ion,energy_keV,Rp_nm,dRp_nm,source\na-Si,B,10,,19.1,peer\n",      // Rp missing
        "target,ion,energy_keV,Rp_nm,dRp_nm,source\na-Si,B,10,4x,19.1,peer\n",    // not a number
        "target,ion,energy_keV,Rp_nm,dRp_nm,source\na-Si,B,10,-42.7,19.1,peer\n", // not positive
    };
    for (const char* text : bad) {
        std::istringstream in(text);
        std::string error;
        EXPECT_FALSE(ReadReferenceMoments(in, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// Every run, reference row and panel the suite names must exist, and every
// check's id must be unique (the known-failure list refers to them).
TEST(Suite, EverythingTheChecksNameExists) {
    const Suite suite = DefaultSuite();
    const auto references = ShippedReferences();
    std::set<std::string> ids;
    for (const SuiteCase& c : suite.cases) {
        EXPECT_TRUE(fs::exists(test::SourcePath("validation/cases/" + c.name + ".in"))) << c.name;
        EXPECT_GT(c.quick_ions, 0) << c.name;
        EXPECT_GE(c.full_ions, c.quick_ions) << c.name;
    }
    for (const SuiteCheck& check : suite.checks) {
        EXPECT_TRUE(ids.insert(check.Id()).second) << check.Id();
        EXPECT_NE(suite.FindCase(check.case_name), nullptr) << check.Id();
        EXPECT_NE(check.reference.has_value(), !check.other_case.empty()) << check.Id();
        if (check.reference) {
            const ReferenceKey& k = *check.reference;
            EXPECT_NE(FindReference(references, k.target, k.ion, k.energy_keV, k.source), nullptr) << check.Id();
        } else {
            EXPECT_NE(suite.FindCase(check.other_case), nullptr) << check.Id();
        }
    }
    for (const SuitePanel& panel : suite.panels) {
        for (const std::string& name : panel.cases) EXPECT_NE(suite.FindCase(name), nullptr) << panel.title;
        for (const ReferenceKey& k : panel.references)
            EXPECT_NE(FindReference(references, k.target, k.ion, k.energy_keV, k.source), nullptr) << panel.title;
    }
    // The known-failure list names checks that exist.
    std::ifstream known(test::SourcePath("validation/known-failures.txt"));
    std::string line;
    while (std::getline(known, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string id;
        if (words >> id) {
            EXPECT_TRUE(ids.count(id)) << id;
        }
    }
}

TEST(Suite, SelectionKeepsTheCasesAndPanelsItsChecksNeed) {
    const Suite part = DefaultSuite().Select("cell/aSi_B10_cristobaliteSi");
    ASSERT_EQ(part.checks.size(), 1u);
    std::set<std::string> names;
    for (const SuiteCase& c : part.cases) names.insert(c.name);
    EXPECT_EQ(names, (std::set<std::string>{"aSi_B10_cristobaliteSi", "aSi_B10_compressed"}));
    ASSERT_EQ(part.panels.size(), 1u);
    EXPECT_EQ(part.panels[0].cases, (std::vector<std::string>{"aSi_B10_cristobaliteSi", "aSi_B10_compressed"}));
    EXPECT_TRUE(DefaultSuite().Select("no such check").checks.empty());
}

// A case file is read by the keyword reader, where any word that equals a
// keyword is one, comments included: a comment naming a keyword would
// silently change the run.
TEST(Suite, CaseFileCommentsHoldNoKeyword) {
    auto sim = std::make_unique<Simulation>();
    ImplantRecord implant{};
    Input input;
    RegisterKeywords(input, *sim, implant);
    std::set<std::string> keywords;
    for (const ParameterDescriptor& d : input.Descriptors()) keywords.insert(d.name());
    ASSERT_TRUE(keywords.count("Amorphous"));
    for (const auto& entry : fs::directory_iterator(test::SourcePath("validation/cases"))) {
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            if (line.empty() || line[0] != '#') continue;
            std::istringstream words(line);
            for (std::string word; words >> word;)
                EXPECT_FALSE(keywords.count(word))
                    << entry.path().filename().string() << ":" << number << " uses the keyword " << word;
        }
    }
}

}  // namespace
}  // namespace quarnix::validate
