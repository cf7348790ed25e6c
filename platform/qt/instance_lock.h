// The per-user single-instance lock: an exclusive lock on a file in a folder only this user can
// write. The kernel drops the lock when the process ends, however it ends, so no stale lock stays.
#pragma once

#include <string>

namespace tavolune::qt {

class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // Takes the lock, once; later calls repeat the first answer. True when another process of this
    // user holds it. When no private place for the lock can be found, says so on standard error and
    // answers false: the saver then runs rather than never.
    bool held_elsewhere();

private:
    int fd_ = -1;
    bool asked_ = false;
    bool held_elsewhere_ = false;
};

// The lock file's path: $XDG_RUNTIME_DIR/tavolune.lock, else tavolune.lock in a private folder
// /tmp/tavolune-<uid> (made 0700 and checked to be ours), else in ~/.cache/tavolune. Empty when
// none is usable. Notes on standard error why a place was passed over.
std::string instance_lock_path();

}  // namespace tavolune::qt
