#include "driver/OutputLock.h"

#include <gtest/gtest.h>

#include <string>

#include "TestHelpers.h"
#include "util/Error.h"

namespace quarnix {
namespace {

// A second holder of an output directory's lock (another run) is refused
// with 301 until the first lets it go; a crashed run lets it go with its
// process (the lock is the system's, not a file's existence).
TEST(OutputLock, OneRunAtATimeInADirectory) {
    test::TempDir dir;
    const std::string path = dir.path().string();
    auto first = std::make_unique<OutputLock>();
    first->Acquire(path);
    first->Acquire(path);  // taking it again is harmless

    OutputLock second;
    try {
        second.Acquire(path);
        ADD_FAILURE() << "two holders";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::CannotWrite);
        EXPECT_EQ(e.message(), "# Error: another run is writing into the output directory " + path +
                                   "; wait for it to end, or run this input from another working "
                                   "directory\n");
    }
    first.reset();
    EXPECT_NO_THROW(second.Acquire(path));
    EXPECT_EQ(second.Directory(), path);

    try {
        OutputLock missing;
        missing.Acquire(path + "/no/such/dir");
        ADD_FAILURE() << "no lock file";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::CannotWrite);
    }
}

}  // namespace
}  // namespace quarnix
