#include "platform/posix/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace tavolune::posix {
namespace {

// Makes `folder` if missing and checks it is a real folder (not a symlink), owned by this user and
// writable by no one else: only then can no other user create or hold our lock file there.
bool private_folder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 022) == 0;
}

}  // namespace

std::string instance_lock_path(std::string_view name) {
    std::string file = "/";
    file += name;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        return std::string(runtime) + file;
    }
    const std::string temp = "/tmp/tavolune-" + std::to_string(geteuid());
    if (private_folder(temp)) return temp + file;
    const char* home = std::getenv("HOME");
    if (home && *home == '/') {
        const std::string cache = std::string(home) + "/.cache";
        const std::string folder = cache + "/tavolune";
        mkdir(cache.c_str(), 0700);
        if (private_folder(folder)) {
            std::fprintf(stderr,
                         "tavolune: %s is not a private folder of this user; the single-instance "
                         "lock is in %s instead\n",
                         temp.c_str(), folder.c_str());
            return folder + file;
        }
    }
    std::fprintf(stderr,
                 "tavolune: %s is not a private folder of this user and no other place is; "
                 "another running copy cannot be detected\n",
                 temp.c_str());
    return {};
}

std::string window_lock_name(std::string_view display, unsigned long window) {
    // ":0.1" and ":0" are one X server, whose window ids are its own.
    const std::size_t colon = display.rfind(':');
    if (colon != std::string_view::npos) {
        const std::size_t dot = display.find('.', colon);
        if (dot != std::string_view::npos) display = display.substr(0, dot);
    }
    std::string name = "tavolune-window-";
    for (const char c : display) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-';
        name += safe ? c : '_';
    }
    char id[24];
    std::snprintf(id, sizeof id, "-0x%lx.lock", window);
    return name + id;
}

bool InstanceLock::try_take() {
    return !take_unless_held_elsewhere();
}

bool InstanceLock::take_unless_held_elsewhere() {
    if (asked_) return held_elsewhere_;
    asked_ = true;
    path_ = instance_lock_path(name_);
    if (path_.empty()) return false;
    // A removable lock's file can be removed by the holder between our open and our lock: then the
    // lock taken is on a file no one else finds, and the one at the path is opened again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            std::fprintf(stderr, "tavolune: cannot open the single-instance lock %s: %s\n",
                         path_.c_str(), std::generic_category().message(errno).c_str());
            path_.clear();
            return false;
        }
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            held_elsewhere_ = errno == EWOULDBLOCK;
            if (!held_elsewhere_) {
                std::fprintf(stderr, "tavolune: cannot lock %s: %s\n", path_.c_str(),
                             std::generic_category().message(errno).c_str());
            }
            close(fd_);
            fd_ = -1;
            path_.clear();  // not ours to remove
            return held_elsewhere_;
        }
        struct stat locked {
        }, named{};
        if (!removed_when_released_ ||
            (fstat(fd_, &locked) == 0 && lstat(path_.c_str(), &named) == 0 &&
             locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)) {
            return false;
        }
        close(fd_);
        fd_ = -1;
    }
    std::fprintf(stderr, "tavolune: the single-instance lock %s keeps being replaced\n",
                 path_.c_str());
    path_.clear();
    return false;
}

void InstanceLock::release() {
    if (fd_ < 0) return;
    // Removed while still locked: whoever opened the file meanwhile sees it is gone and opens anew.
    if (removed_when_released_ && !path_.empty()) unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
}

}  // namespace tavolune::posix
