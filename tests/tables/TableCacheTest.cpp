// Cached stopping tables and their key files: a file is read only when its
// key records the run's inputs and its content is what was written.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "TestHelpers.h"
#include "tables/Inel.h"
#include "tables/STP.h"
#include "tables/TableKey.h"
#include "util/Error.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string kCorrect = "\x1b[70G\x1b[32m\x1b[1m CORRECT\x1b[0m";
const std::string kGenerating =
    "# Generating     local inelastic stopping table, Z1 = 14, Z2 = 5 : 1000" + kCorrect + "\n";

std::string Prefix(const TempDir& dir) { return dir.path().string() + "/"; }

void Overwrite(const fs::path& file, std::size_t offset, const void* bytes, std::size_t count) {
    std::string content = test::ReadFile(file);
    std::memcpy(content.data() + offset, bytes, count);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Every way a cached local-loss table can be wrong: it is computed again,
// with one line saying why, the run gets what a fresh computation gives, and
// the file and key are rewritten so that the next run reads them.
TEST(TableCache, LocalLossTableIsReadOnlyWhenItsKeyAndContentHold) {
    TempDir fresh_dir;
    std::ostringstream fresh_log;
    Inel fresh;
    fresh.Bind(Prefix(fresh_dir), fresh_log);
    const double fresh_value = fresh.FFF(0.7, 14, 5);
    const fs::path fresh_file = fresh_dir.path() / "InelLocal_05_14.dat";
    const std::string fresh_bytes = test::ReadFile(fresh_file);
    const std::string fresh_key = test::ReadFile(KeyFilePath(fresh_file.string()));
    ASSERT_EQ(fresh_bytes.size(), Inel::kTableBytes);
    ASSERT_NE(fresh_key.find("\nZmax 14\nZmin 5\n"), std::string::npos) << fresh_key;

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        std::function<void(const fs::path& table)> damage;
        std::string why;
    } cases[] = {
        {"key of another pair",
         [](const fs::path& table) { test::WriteKeyFor(table, Inel::TableKeyOf(14, 6)); },
         "it was made for other inputs"},
        {"a changed byte",
         [](const fs::path& table) {
             const char byte = 0x5a;
             Overwrite(table, 4321, &byte, 1);
         },
         "its checksum fails"},
        {"cut short", [](const fs::path& table) { fs::resize_file(table, 4000); }, "its checksum fails"},
        {"cut short, keyed as it is",
         [](const fs::path& table) {
             fs::resize_file(table, 4000);
             test::WriteKeyFor(table, Inel::TableKeyOf(14, 5));
         },
         "it holds 4000 of 8000 bytes"},
        {"a NaN, keyed as it is",
         [nan](const fs::path& table) {
             Overwrite(table, 8 * 100, &nan, sizeof nan);
             test::WriteKeyFor(table, Inel::TableKeyOf(14, 5));
         },
         "it holds values that are not finite"},
        {"no key", [](const fs::path& table) { fs::remove(KeyFilePath(table.string())); }, "it has no key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path table = dir.path() / "InelLocal_05_14.dat";
        fs::copy_file(fresh_file, table);
        fs::copy_file(KeyFilePath(fresh_file.string()), KeyFilePath(table.string()));
        c.damage(table);

        std::ostringstream log;
        Inel inel;
        inel.Bind(Prefix(dir), log);
        EXPECT_EQ(inel.FFF(0.7, 5, 14), fresh_value);
        EXPECT_EQ(log.str(), "# Recomputing " + table.string() + ": " + c.why + "\n" + kGenerating);
        EXPECT_EQ(test::ReadFile(table), fresh_bytes);
        EXPECT_EQ(test::ReadFile(KeyFilePath(table.string())), fresh_key);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
            << "the table and its key, no temporary file";
    }
}

// A key of the first form, with the FNV-1a of the content, is read as before
// and written again in the present form; with a wrong checksum it fails.
TEST(TableCache, KeyOfTheFirstFormIsAcceptedAndRenewed) {
    TempDir dir;
    const double value = [&] {
        std::ostringstream log;
        Inel inel;
        inel.Bind(Prefix(dir), log);
        return inel.FFF(0.7, 14, 5);
    }();
    const fs::path table = dir.path() / "InelLocal_05_14.dat";
    const std::string key_file = KeyFilePath(table.string());
    const std::string present = test::ReadFile(key_file);
    const std::string content = test::ReadFile(table);
    ASSERT_EQ(present.rfind("quarnix table key 2\n", 0), 0u) << present;
    char fnv[17];
    std::snprintf(fnv, sizeof fnv, "%016llx",
                  static_cast<unsigned long long>(Fnv1a(content.data(), content.size())));
    const std::string inputs = present.substr(present.find('\n') + 1,
                                              present.rfind("checksum ") - present.find('\n') - 1);
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "sound" : "wrong checksum");
        std::ofstream(key_file, std::ios::trunc)
            << "quarnix table key 1\n" << inputs << "checksum " << (sound ? fnv : "0123456789abcdef") << "\n";
        std::ostringstream log;
        Inel inel;
        inel.Bind(Prefix(dir), log);
        EXPECT_EQ(inel.FFF(0.7, 5, 14), value);
        EXPECT_EQ(log.str().find("# Recomputing") != std::string::npos, !sound) << log.str();
        if (!sound) {
            EXPECT_NE(log.str().find("its checksum fails"), std::string::npos) << log.str();
        }
        EXPECT_EQ(test::ReadFile(key_file), present);
    }
}

// A file the process may not read or a directory it may not write into
// (permissions do not bind the superuser: skipped there).
TEST(TableCache, UnreadableTableIsRecomputedAndUnwritableDirectoryEndsWith301) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    TempDir dir;
    {
        std::ostringstream log;
        Inel inel;
        inel.Bind(Prefix(dir), log);
        inel.FFF(0.7, 14, 5);
    }
    const fs::path table = dir.path() / "InelLocal_05_14.dat";
    fs::permissions(table, fs::perms::none);
    std::ostringstream log;
    Inel inel;
    inel.Bind(Prefix(dir), log);
    inel.FFF(0.7, 14, 5);
    EXPECT_EQ(log.str(), "# Recomputing " + table.string() + ": it cannot be read (Permission denied)\n" +
                             kGenerating);

    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    Inel readonly;
    readonly.Bind(Prefix(dir), log);
    try {
        readonly.FFF(0.7, 14, 6);
        ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::CannotWrite);
        EXPECT_EQ(e.message(), "# Error: Inel::FFF, Can't write in " + Prefix(dir) +
                                   "InelLocal_06_14.dat (Permission denied)\n");
    }
    fs::permissions(dir.path(), fs::perms::owner_all);
}

// RS0 1.853 and 1.85 share the file name "..._1.85.dat": the key keeps them
// apart, each computed for its own RS0 (the row "Our" depends on it).
TEST(TableCache, StoppingTablesOfNearbyRS0AreSeparateComputations) {
    TempDir dir;
    std::ostringstream log;
    STP stp;
    stp.Bind(Prefix(dir), 2, 1, log);
    const double v = 0.5013, rs = 1.2345;
    stp.SetCurrentLayer(0, 1.85);
    const std::string file = stp.TableFileName(5);
    const double at_185 = stp.Stopping(v, 5.0, rs);

    stp.Release();
    stp.SetCurrentLayer(0, 1.853);
    EXPECT_EQ(stp.TableFileName(5), file);
    log.str("");
    const double at_1853 = stp.Stopping(v, 5.0, rs);
    EXPECT_EQ(log.str(), "# Recomputing " + file + ": it was made for other inputs\n"
                         "# Generating non-local inelastic stopping table Z = 5" + kCorrect + "\n");
    EXPECT_NE(at_1853, at_185);
    STP fresh;
    fresh.Bind(Prefix(dir) + "fresh-", 2, 1, log);  // another file name prefix in the same directory
    fresh.SetCurrentLayer(0, 1.853);
    EXPECT_EQ(fresh.Stopping(v, 5.0, rs), at_1853);
}

}  // namespace
}  // namespace quarnix
