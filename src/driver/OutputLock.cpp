#include "driver/OutputLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "util/Error.h"

namespace quarnix {

OutputLock::~OutputLock() { Release(); }

void OutputLock::Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    directory_.clear();
}

void OutputLock::Acquire(const std::string& directory) {
    if (fd_ >= 0 && directory == directory_) return;
    Release();
    const std::string path = directory + "/.quarnix.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        Fatal(ExitStatus::CannotWrite, "# Error: cannot create the lock file " + path + "\n");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        Fatal(ExitStatus::CannotWrite,
              "# Error: another run is writing into the output directory " + directory +
                  "; wait for it to end, or run this input from another working directory\n");
    }
    fd_ = fd;
    directory_ = directory;
}

}  // namespace quarnix
