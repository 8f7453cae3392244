#include "tables/TableDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "TestHelpers.h"
#include "util/Error.h"

namespace quarnix {
namespace {

/// Sets an environment variable for the guard's lifetime.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvironmentValue() {
        if (previous_) {
            setenv(name_, previous_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

// A directory given without its trailing slash is still that directory; one
// that names nothing is refused before any table is made.
TEST(TableDirectory, PrefixOfTheVariable) {
    test::TempDir dir;
    const std::string path = dir.path().string();
    dir.Write("file", "x");
    struct Case {
        std::optional<std::string> value;
        std::string prefix;
        bool accepted;
    };
    const Case cases[] = {
        {std::nullopt, "./", true},
        {"", "./", true},
        {path + "/", path + "/", true},
        {path, path + "/", true},
        {path + "/missing", path + "/missing", false},
        {path + "/missing/", path + "/missing/", false},
        {path + "/file", path + "/file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        const EnvironmentValue guard("TABLES3DDIR", c.value);
        EXPECT_EQ(TablesDirectory(), c.prefix);
        if (c.accepted) {
            EXPECT_NO_THROW(CheckTableDirectory("TABLES3DDIR"));
            continue;
        }
        try {
            CheckTableDirectory("TABLES3DDIR");
            ADD_FAILURE() << "accepted";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.status(), ExitStatus::CannotOpen);
            EXPECT_NE(e.message().find("TABLES3DDIR=" + *c.value + " names no directory"),
                      std::string::npos)
                << e.message();
        }
    }
}

}  // namespace
}  // namespace quarnix
