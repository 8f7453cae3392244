#include "TestHelpers.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quarnix::test {

namespace {
std::atomic<int> g_dir_counter{0};
}

TempDir::TempDir() {
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("quarnix_test_" + std::to_string(::getpid()) + "_" +
                                 std::to_string(g_dir_counter++));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& name, const std::string& text) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteKeyFor(const std::filesystem::path& table, const TableKey& key) {
    const std::string content = ReadFile(table);
    WriteTableKey(table.string(), key, Xxh64Of(content.data(), content.size()));
}

std::filesystem::path SourcePath(const std::string& relative) {
    return std::filesystem::path(QUARNIX_SOURCE_DIR) / relative;
}

std::vector<StoppingRow> StoppingRows(const std::string& name) {
    std::ifstream file(SourcePath("tests/target/data/" + name));
    std::vector<StoppingRow> rows;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("ion,", 0) == 0) continue;
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream in(line);
        StoppingRow row;
        in >> row.ion >> row.z >> row.mass >> row.energy_keV >> row.stopping_eV_per_nm >> row.kind;
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> TableCacheIn(const std::filesystem::path& dir,
                                      std::initializer_list<const char*> densities) {
    for (const char* name : densities)
        std::filesystem::copy_file(SourcePath("data/density/") / name, dir / name,
                                   std::filesystem::copy_options::overwrite_existing);
    const std::string prefix = dir.string() + "/";
    return {"TABLES3DDIR=" + prefix, "EDTDIR=" + prefix};
}

double ProfileDose(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    double first = -1.0, second = -1.0, sum = 0.0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        double depth = 0, concentration = 0;
        if (!(row >> depth >> concentration)) continue;
        if (first < 0.0)
            first = depth;
        else if (second < 0.0)
            second = depth;
        sum += concentration;
    }
    return second < 0.0 ? 0.0 : sum * (second - first) * 1e-7;
}

PathGuard::PathGuard(const std::filesystem::path& dir, bool alone) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (had_) old_ = old;
    const std::string path = alone || !had_ ? dir.string() : dir.string() + ":" + old_;
    ::setenv("PATH", path.c_str(), 1);
}

PathGuard::~PathGuard() {
    if (had_) {
        ::setenv("PATH", old_.c_str(), 1);
    } else {
        ::unsetenv("PATH");
    }
}

RecordingPlotter::~RecordingPlotter() {
    if (hadDisplay_) {
        setenv("DISPLAY", display_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

RecordingPlotter::RecordingPlotter() {
    if (const char* display = std::getenv("DISPLAY")) {
        hadDisplay_ = true;
        display_ = display;
    }
    setenv("DISPLAY", ":0", 1);
    const auto script = dir_.Write("bin/gnuplot", "#!/bin/sh\n"
                                                  "out='" + (dir_.path() / "calls").string() +
                                                      "/call.'$$\n"
                                                      "printf '%s\\0' \"$@\" > \"$out.argv\"\n"
                                                      "cat > \"$out.stdin\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directory(dir_.path() / "calls");
}

std::vector<RecordingPlotter::Call> RecordingPlotter::Calls() const {
    std::vector<Call> calls;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "calls")) {
        if (entry.path().extension() != ".argv") continue;
        Call call;
        std::istringstream args(ReadFile(entry.path()));
        for (std::string arg; std::getline(args, arg, '\0');) call.argv.push_back(arg);
        auto input = entry.path();
        call.input = ReadFile(input.replace_extension(".stdin"));
        calls.push_back(call);
    }
    return calls;
}

RunResult RunQuarnix(const std::vector<std::string>& args, const std::filesystem::path& workdir,
                     const std::vector<std::string>& env, const std::string& input) {
    return RunProgram(QUARNIX_EXE, args, workdir, env, input);
}

RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::filesystem::path& workdir, const std::vector<std::string>& env,
                     const std::string& input) {
    // Files rather than pipes: no risk of a full pipe blocking the child.
    TempDir io;
    const auto in_path = io.Write("stdin", input);
    const auto out_path = io.path() / "stdout";
    const auto err_path = io.path() / "stderr";

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    for (const auto& e : env) env_strings.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings{exe};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (::chdir(workdir.c_str()) != 0) ::_exit(127);
        const int in_fd = ::open(in_path.c_str(), O_RDONLY);
        const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(127);
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    RunResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    return result;
}

}  // namespace quarnix::test
