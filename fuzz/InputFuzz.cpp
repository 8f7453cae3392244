// libFuzzer target for the input file: arbitrary bytes go through the keyword
// reader, the completion of the parameters and the Parameters.out writer.
//
// A FatalError is how bad input ends a run, so it is an ordinary outcome here;
// a sanitizer report, any other exception, a hang or a broken invariant of the
// replay (see FindViolation) is a finding.
//
//   quarnix_input_fuzz -max_total_time=600 -timeout=5 -rss_limit_mb=2048 CORPUS_DIR SEED_DIR

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "InputReplay.h"

namespace {

/// A directory of this process for Parameters.out, removed when the process
/// ends normally (libFuzzer workers each get their own).
class ScratchDirectory {
public:
    ScratchDirectory()
        : path_(std::filesystem::temp_directory_path() /
                ("quarnix_input_fuzz_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    std::string File(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchDirectory scratch;
    static const std::string parameters_out = scratch.File("Parameters.out");

    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::ostringstream err;
    const quarnix::fuzz::InputReplayResult result =
        quarnix::fuzz::ReplayInput(bytes, "fuzz_input", parameters_out, err);

    const std::string text =
        result.fatal ? std::string() : quarnix::fuzz::ReadWholeFile(parameters_out);
    if (const std::string violation = quarnix::fuzz::FindViolation(result, text);
        !violation.empty()) {
        std::fprintf(stderr, "quarnix_input_fuzz: %s\n", violation.c_str());
        if (result.fatal) std::fprintf(stderr, "%s", result.fatal->message().c_str());
        std::abort();
    }
    return 0;
}
