#pragma once
// What a cached table was computed from, and whether a file on disk still is it.
//
// Every table the program caches on disk (nuclear scattering, non-local
// stopping, local loss, electron density) has a key file beside it,
// "<table file>.key", holding
//
//     quarnix table key 2
//     <the inputs of the table, one per line, numbers written exactly>
//     checksum <16 hex digits>
//
// The checksum is XXH64 (Yann Collet's xxHash, 64 bits, seed 0) of the
// table's content.  Keys written before, "quarnix table key 1", hold its
// FNV-1a instead, whose serial byte-by-byte chain took a quarter of the
// set-up on a table of 11 MB; they are still accepted, checked the old way,
// and then written again in the new form where the directory allows.
//
// The table files keep their own layouts; the key decides whether one may be
// read for a run.  A table whose key file is missing or names other inputs,
// whose content does not give the recorded checksum, or that holds values
// that are not finite is recomputed, with one line saying why.  Tables and
// key files are written under a temporary name in the same directory and
// renamed into place, so that a reader sees the old file or the new one.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>

namespace quarnix {

/// FNV-1a 64-bit hash of `bytes` bytes at `data`, continued from `hash`.
std::uint64_t Fnv1a(const void* data, std::size_t bytes,
                    std::uint64_t hash = 1469598103934665603ULL);

/// XXH64 with seed 0 of a byte sequence given in pieces of any length.
class Xxh64 {
public:
    Xxh64();
    void Update(const void* data, std::size_t bytes);
    std::uint64_t Digest() const;

private:
    std::uint64_t lanes_[4];
    unsigned char pending_[32];  ///< the bytes of a stripe not yet complete
    std::size_t pendingBytes_ = 0;
    std::uint64_t total_ = 0;
};

/// XXH64 with seed 0 of `bytes` bytes at `data`.
std::uint64_t Xxh64Of(const void* data, std::size_t bytes);

/// The checksums a key may record.
enum class ChecksumKind {
    Fnv1a,  ///< keys of version 1
    Xxh64,  ///< keys of version 2, the ones written now
};
/// The checksum of a table's content, of the kind asked for.
using ContentChecksum = std::function<std::uint64_t(ChecksumKind)>;
/// That of the bytes at `data` (which must outlive it).
ContentChecksum ChecksumOfBytes(const void* data, std::size_t bytes);

/// The inputs of one cached table as text: a first line naming the kind of
/// table and its version, then one "name value" line per input.  Numbers are
/// written so that they read back to the same double ("%.17g"), so that two
/// runs whose inputs differ in the last bit never share a table.
class TableKey {
public:
    /// `kind` names the table and its content version, e.g. "nuclear table 3".
    explicit TableKey(std::string_view kind);

    TableKey& Add(std::string_view name, double value);
    TableKey& Add(std::string_view name, std::initializer_list<double> values);
    TableKey& Add(std::string_view name, int value);
    TableKey& Add(std::string_view name, std::string_view value);
    /// The file `path` the table is computed from, by its name (without the
    /// directory) and the checksum of its content; "missing" when it cannot
    /// be read.
    TableKey& AddFile(std::string_view name, const std::string& path);

    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

/// The key file of the table file `table_path`: `table_path` + ".key".
std::string KeyFilePath(const std::string& table_path);

/// Why the table `table_path`, whose content has the checksums `checksum`
/// gives, may not be used for `key`: "it has no key", "it was made for
/// other inputs" or "its checksum fails"; empty when it may.  Only the kind
/// the key records is asked for.  A sound key of version 1 is written again
/// as version 2 (when that fails, it is left as it is).
std::string TableKeyProblem(const std::string& table_path, const TableKey& key,
                            const ContentChecksum& checksum);

/// Writes the key file of the table `table_path` (atomically, see
/// `WriteFileAtomically`); `checksum` is the XXH64 of its content.
void WriteTableKey(const std::string& table_path, const TableKey& key, std::uint64_t checksum);

/// Writes `bytes` to `path` through a temporary file in the same directory
/// renamed into place.  Anything that fails ends the run with status 301 and
/// "<error_start><path> (<reason>)", the temporary file removed.
void WriteFileAtomically(const std::string& path, std::string_view bytes,
                         const std::string& error_start = "# Error: cannot write ");

/// The same without ending the run: false when it failed.
bool TryWriteFileAtomically(const std::string& path, std::string_view bytes);

/// What reading a whole cached file gave.
struct CachedFile {
    enum class State { Missing, Unreadable, Read } state = State::Missing;
    std::string content;  ///< the bytes, when read
    std::string reason;   ///< why it could not be read (strerror), when unreadable
};

/// Reads the whole file `path`: missing when it does not exist, unreadable
/// (with the reason) when it exists but cannot be opened or read.
CachedFile ReadCachedFile(const std::string& path);

/// Why the cached `file`, read from `path`, may not be used for `key`: "it
/// cannot be read (<reason>)", or what `TableKeyProblem` finds for its
/// content; empty when it may.  Not for a missing file.
std::string CachedFileProblem(const std::string& path, const CachedFile& file, const TableKey& key);

/// Writes the line "# Recomputing <path>: <why>" on `log`.
void LogRecomputing(std::ostream& log, const std::string& path, const std::string& why);

}  // namespace quarnix
