// The single-instance locks: an exclusive lock on a file in a folder only this user can write. The
// kernel drops a lock when the process ends, however it ends, so no stale lock stays.
#pragma once

#include <string>
#include <string_view>

namespace tavolune::posix {

class InstanceLock {
public:
    // The program's own lock, tavolune.lock, for one saver or dialog per user. Its file stays.
    InstanceLock() = default;
    // A lock named `name` in the same folder for something that comes and goes (a saver daemon's
    // window): its file is removed when the lock is released, so none pile up.
    explicit InstanceLock(std::string name)
        : name_(std::move(name)), removed_when_released_(true) {}
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock() { release(); }

    // Takes the lock, once; later calls repeat the first answer. False when another process of this
    // user holds it. When no private place for the lock can be found, says so on standard error and
    // answers true: the saver then runs rather than never.
    bool try_take();

    // Lets the lock go now (and removes its file, for a lock that is removed when released).
    void release();

private:
    // The first try_take: true when another process holds the lock.
    bool take_unless_held_elsewhere();

    std::string name_ = "tavolune.lock";
    bool removed_when_released_ = false;
    std::string path_;
    int fd_ = -1;
    bool asked_ = false;
    bool held_elsewhere_ = false;
};

// The path of the lock file `name`: in $XDG_RUNTIME_DIR, else in a private folder
// /tmp/tavolune-<uid> (made 0700 and checked to be ours), else in ~/.cache/tavolune. Empty when
// none is usable. Notes on standard error why a place was passed over.
std::string instance_lock_path(std::string_view name = "tavolune.lock");

// The name of the lock for a saver drawing into X window `window` of the X server `display` (as
// DISPLAY names it; the screen number after the dot does not count): a file name of safe
// characters.
std::string window_lock_name(std::string_view display, unsigned long window);

}  // namespace tavolune::posix
