#include "tables/TableKey.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "util/Error.h"

namespace quarnix {

namespace {

constexpr std::string_view kKeyHeader = "quarnix table key 2\n";
constexpr std::string_view kFnvKeyHeader = "quarnix table key 1\n";

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

std::uint64_t Rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
// Little-endian loads, as the table files themselves are read.
std::uint64_t Load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
std::uint32_t Load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
std::uint64_t Round(std::uint64_t lane, std::uint64_t input) {
    return Rotl(lane + input * kPrime2, 31) * kPrime1;
}
std::uint64_t MergeLane(std::uint64_t hash, std::uint64_t lane) {
    return (hash ^ Round(0, lane)) * kPrime1 + kPrime4;
}

std::string Hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

/// The text of a key file: the header of the form, the inputs, the checksum.
std::string KeyText(std::string_view header, const TableKey& key, std::uint64_t checksum) {
    return std::string(header) + key.Text() + "checksum " + Hex(checksum) + "\n";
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

Xxh64::Xxh64() : lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1}, pending_{} {}

void Xxh64::Update(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    total_ += bytes;
    if (pendingBytes_ > 0) {
        const std::size_t take = std::min(bytes, sizeof pending_ - pendingBytes_);
        std::memcpy(pending_ + pendingBytes_, p, take);
        pendingBytes_ += take;
        p += take;
        bytes -= take;
        if (pendingBytes_ < sizeof pending_) return;
        for (int k = 0; k < 4; ++k) lanes_[k] = Round(lanes_[k], Load64(pending_ + 8 * k));
        pendingBytes_ = 0;
    }
    // Four independent lanes: the processor keeps four multiplications going.
    std::uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
    for (; bytes >= 32; p += 32, bytes -= 32) {
        a = Round(a, Load64(p));
        b = Round(b, Load64(p + 8));
        c = Round(c, Load64(p + 16));
        d = Round(d, Load64(p + 24));
    }
    lanes_[0] = a, lanes_[1] = b, lanes_[2] = c, lanes_[3] = d;
    if (bytes > 0) std::memcpy(pending_, p, bytes);
    pendingBytes_ = bytes;
}

std::uint64_t Xxh64::Digest() const {
    std::uint64_t hash;
    if (total_ >= 32) {
        hash = Rotl(lanes_[0], 1) + Rotl(lanes_[1], 7) + Rotl(lanes_[2], 12) + Rotl(lanes_[3], 18);
        for (const std::uint64_t lane : lanes_) hash = MergeLane(hash, lane);
    } else {
        hash = kPrime5;
    }
    hash += total_;
    const unsigned char* p = pending_;
    const unsigned char* end = pending_ + pendingBytes_;
    for (; end - p >= 8; p += 8) hash = Rotl(hash ^ Round(0, Load64(p)), 27) * kPrime1 + kPrime4;
    if (end - p >= 4) {
        hash = Rotl(hash ^ (Load32(p) * kPrime1), 23) * kPrime2 + kPrime3;
        p += 4;
    }
    for (; p < end; ++p) hash = Rotl(hash ^ (*p * kPrime5), 11) * kPrime1;
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    hash ^= hash >> 32;
    return hash;
}

std::uint64_t Xxh64Of(const void* data, std::size_t bytes) {
    Xxh64 hash;
    hash.Update(data, bytes);
    return hash.Digest();
}

ContentChecksum ChecksumOfBytes(const void* data, std::size_t bytes) {
    return [data, bytes](ChecksumKind kind) {
        return kind == ChecksumKind::Fnv1a ? Fnv1a(data, bytes) : Xxh64Of(data, bytes);
    };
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
                            const ContentChecksum& checksum) {
    const CachedFile stored = ReadCachedFile(KeyFilePath(table_path));
    if (stored.state == CachedFile::State::Missing) return "it has no key";
    if (stored.state == CachedFile::State::Unreadable)
        return "its key cannot be read (" + stored.reason + ")";
    const bool old_form = stored.content.starts_with(kFnvKeyHeader);
    const std::string expected =
        std::string(old_form ? kFnvKeyHeader : kKeyHeader) + key.Text() + "checksum ";
    if (stored.content.compare(0, expected.size(), expected) != 0 ||
        stored.content.size() != expected.size() + 17)
        return "it was made for other inputs";
    const ChecksumKind kind = old_form ? ChecksumKind::Fnv1a : ChecksumKind::Xxh64;
    if (stored.content.compare(expected.size(), 17, Hex(checksum(kind)) + "\n") != 0)
        return "its checksum fails";
    // A sound key of the old form is checked the fast way from now on, where
    // it may be written (a read-only cache stays as it is).
    if (old_form)
        TryWriteFileAtomically(KeyFilePath(table_path),
                               KeyText(kKeyHeader, key, checksum(ChecksumKind::Xxh64)));
    return "";
}

void WriteTableKey(const std::string& table_path, const TableKey& key, std::uint64_t checksum) {
    WriteFileAtomically(KeyFilePath(table_path), KeyText(kKeyHeader, key, checksum));
}

namespace {

/// Writes `bytes` to `path` through a temporary file renamed into place; the
/// errno of the first failure (0 when there was none to give), or nothing
/// when it worked.  The temporary file does not stay behind.
std::optional<int> WriteThroughTemporary(const std::string& path, std::string_view bytes) {
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    auto failed = [&](int error) {
        std::remove(temporary.c_str());
        return std::optional<int>(error);
    };
    errno = 0;
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return failed(errno);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int error = errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (!written) return failed(error);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) return failed(errno);
    return std::nullopt;
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes,
                         const std::string& error_start) {
    if (const std::optional<int> error = WriteThroughTemporary(path, bytes))
        Fatal(ExitStatus::CannotWrite, error_start + path + " (" +
                                           (*error != 0 ? std::strerror(*error) : "write failed") +
                                           ")\n");
}

bool TryWriteFileAtomically(const std::string& path, std::string_view bytes) {
    return !WriteThroughTemporary(path, bytes).has_value();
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
    return TableKeyProblem(path, key, ChecksumOfBytes(file.content.data(), file.content.size()));
}

void LogRecomputing(std::ostream& log, const std::string& path, const std::string& why) {
    log << "# Recomputing " << path << ": " << why << '\n';
}

}  // namespace quarnix
