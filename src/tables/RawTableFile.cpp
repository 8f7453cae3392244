#include "tables/RawTableFile.h"

#include <cmath>
#include <cstring>
#include <ostream>

namespace quarnix {

bool ReadRawTable(const std::string& path, const TableKey& key, double* data, std::size_t bytes,
                  std::ostream& log) {
    const CachedFile file = ReadCachedFile(path);
    if (file.state == CachedFile::State::Missing) return false;
    std::string problem = CachedFileProblem(path, file, key);
    if (problem.empty() && file.content.size() != bytes)
        problem = "it holds " + std::to_string(file.content.size()) + " of " + std::to_string(bytes) +
                  " bytes";
    if (problem.empty()) {
        std::memcpy(data, file.content.data(), bytes);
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
    WriteTableKey(path, key, Fnv1a(data, bytes));
}

}  // namespace quarnix
