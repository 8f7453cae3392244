#include "tables/RawTableFile.h"

#include <fstream>
#include <ostream>

#include "util/Error.h"

namespace quarnix {

bool ReadRawTable(const std::string& path, double* data, std::size_t bytes, const char* owner,
                  std::ostream& log) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return false;
    log << "# Reading " << path;
    file.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(bytes));
    const std::streamsize got = file.gcount();
    if (got == static_cast<std::streamsize>(bytes)) {
        log << kProgressCorrect << '\n';
        return true;
    }
    // A truncated file (an interrupted earlier run) is generated again.
    log << '\n'
        << "# Warning: " << owner << ", " << path << " holds " << got << " of " << bytes
        << " bytes; the table is generated again\n";
    return false;
}

void WriteRawTable(const std::string& path, const double* data, std::size_t bytes,
                   const std::string& write_error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    if (out) out.close();
    if (!out) Fatal(ExitStatus::CannotWrite, write_error + path + "\n");
}

}  // namespace quarnix
