#pragma once
// One run at a time in an output directory.

#include <string>

namespace quarnix {

/// An exclusive lock on an output directory, held until destruction (or the
/// end of the process: the system releases it when a run dies).
class OutputLock {
public:
    OutputLock() = default;
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    /// Takes the lock of `directory` (the file ".quarnix.lock" in it).
    /// Another process holding it ends the run with status 301 and a message
    /// naming the directory.  Taking the lock this object already holds is a
    /// no-op; taking another directory's releases the first.
    void Acquire(const std::string& directory);

    const std::string& Directory() const { return directory_; }

private:
    void Release();
    int fd_ = -1;
    std::string directory_;
};

}  // namespace quarnix
