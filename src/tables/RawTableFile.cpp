#include "tables/RawTableFile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>

#include <sys/stat.h>

namespace quarnix {

namespace {

/// Reads a file of exactly `bytes` bytes straight into `data` (tables run to
/// megabytes: no copy through a buffer).  Empty when the file cannot be
/// opened, is of another size or fails to read: the caller then reads it the
/// general way, which tells why.
bool ReadExactly(const std::string& path, double* data, std::size_t bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    struct stat status {};
    const bool fits = ::fstat(::fileno(file), &status) == 0 && status.st_size >= 0 &&
                      static_cast<std::size_t>(status.st_size) == bytes;
    bool read = fits && std::fread(data, 1, bytes, file) == bytes;
    if (read) read = std::fgetc(file) == EOF && std::ferror(file) == 0;  // nothing grew behind it
    std::fclose(file);
    return read;
}

}  // namespace

bool ReadRawTable(const std::string& path, const TableKey& key, double* data, std::size_t bytes,
                  std::ostream& log) {
    std::string problem;
    if (ReadExactly(path, data, bytes)) {
        problem = TableKeyProblem(path, key, ChecksumOfBytes(data, bytes));
    } else {
        const CachedFile file = ReadCachedFile(path);
        if (file.state == CachedFile::State::Missing) return false;
        problem = CachedFileProblem(path, file, key);
        if (problem.empty() && file.content.size() != bytes)
            problem = "it holds " + std::to_string(file.content.size()) + " of " +
                      std::to_string(bytes) + " bytes";
        if (problem.empty()) std::memcpy(data, file.content.data(), bytes);
    }
    if (problem.empty()) {
        for (std::size_t k = 0; k < bytes / sizeof(double); ++k) {
            if (!std::isfinite(data[k])) {
                problem = "it holds values that are not finite";
                break;
            }
        }
    }
    if (!problem.empty()) {
        LogRecomputing(log, path, problem);
        return false;
    }
    log << "# Reading " << path << kProgressCorrect << '\n';
    return true;
}

void WriteRawTable(const std::string& path, const TableKey& key, const double* data,
                   std::size_t bytes, const std::string& write_error) {
    WriteFileAtomically(path, std::string_view(reinterpret_cast<const char*>(data), bytes),
                        write_error);
    WriteTableKey(path, key, Xxh64Of(data, bytes));
}

}  // namespace quarnix
