#include "tables/TableKey.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "util/Error.h"

namespace quarnix {

namespace {

constexpr std::string_view kKeyHeader = "quarnix table key 1\n";

std::string Hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string FileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::uint64_t Fnv1a(const void* data, std::size_t bytes, std::uint64_t hash) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) {
        hash ^= p[i];
        hash *= 1099511628211ULL;
    }
    return hash;
}

TableKey::TableKey(std::string_view kind) : text_(kind) { text_ += '\n'; }

TableKey& TableKey::Add(std::string_view name, double value) { return Add(name, {value}); }

TableKey& TableKey::Add(std::string_view name, std::initializer_list<double> values) {
    std::string text;
    for (double value : values) {
        char number[40];
        std::snprintf(number, sizeof number, "%.17g", value);
        if (!text.empty()) text += ' ';
        text += number;
    }
    return Add(name, std::string_view(text));
}

TableKey& TableKey::Add(std::string_view name, int value) {
    return Add(name, std::string_view(std::to_string(value)));
}

TableKey& TableKey::Add(std::string_view name, std::string_view value) {
    text_.append(name).append(" ").append(value).append("\n");
    return *this;
}

TableKey& TableKey::AddFile(std::string_view name, const std::string& path) {
    const CachedFile file = ReadCachedFile(path);
    const std::string value =
        FileName(path) + ' ' +
        (file.state == CachedFile::State::Read ? Hex(Fnv1a(file.content.data(), file.content.size()))
                                               : std::string("missing"));
    return Add(name, std::string_view(value));
}

std::string KeyFilePath(const std::string& table_path) { return table_path + ".key"; }

std::string TableKeyProblem(const std::string& table_path, const TableKey& key,
                            std::uint64_t checksum) {
    const CachedFile stored = ReadCachedFile(KeyFilePath(table_path));
    if (stored.state == CachedFile::State::Missing) return "it has no key";
    if (stored.state == CachedFile::State::Unreadable)
        return "its key cannot be read (" + stored.reason + ")";
    const std::string expected = std::string(kKeyHeader) + key.Text() + "checksum ";
    if (stored.content.compare(0, expected.size(), expected) != 0 ||
        stored.content.size() != expected.size() + 17)
        return "it was made for other inputs";
    if (stored.content.compare(expected.size(), 17, Hex(checksum) + "\n") != 0)
        return "its checksum fails";
    return "";
}

void WriteTableKey(const std::string& table_path, const TableKey& key, std::uint64_t checksum) {
    WriteFileAtomically(KeyFilePath(table_path),
                        std::string(kKeyHeader) + key.Text() + "checksum " + Hex(checksum) + "\n");
}

void WriteFileAtomically(const std::string& path, std::string_view bytes,
                         const std::string& error_start) {
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    auto fail = [&](int error) {
        std::remove(temporary.c_str());
        Fatal(ExitStatus::CannotWrite, error_start + path + " (" +
                                           (error != 0 ? std::strerror(error) : "write failed") +
                                           ")\n");
    };
    errno = 0;
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) fail(errno);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int error = errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (!written) fail(error);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) fail(errno);
}

CachedFile ReadCachedFile(const std::string& path) {
    CachedFile result;
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        const int error = errno;
        std::error_code ignored;
        if (error == ENOENT || !std::filesystem::exists(path, ignored)) return result;
        result.state = CachedFile::State::Unreadable;
        result.reason = std::strerror(error);
        return result;
    }
    // Room for the whole file at once: tables run to megabytes, and a string
    // grown chunk by chunk copies them over and over.
    struct stat status {};
    if (::fstat(::fileno(file), &status) == 0 && status.st_size > 0)
        result.content.reserve(static_cast<std::size_t>(status.st_size));
    char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        result.content.append(chunk, got);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        result.state = CachedFile::State::Unreadable;
        result.reason = std::strerror(error != 0 ? error : EIO);
        result.content.clear();
        return result;
    }
    result.state = CachedFile::State::Read;
    return result;
}

std::string CachedFileProblem(const std::string& path, const CachedFile& file, const TableKey& key) {
    if (file.state == CachedFile::State::Unreadable) return "it cannot be read (" + file.reason + ")";
    return TableKeyProblem(path, key, Fnv1a(file.content.data(), file.content.size()));
}

void LogRecomputing(std::ostream& log, const std::string& path, const std::string& why) {
    log << "# Recomputing " << path << ": " << why << '\n';
}

}  // namespace quarnix
