#include "platform/qt/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace tavolune::qt {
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

std::string instance_lock_path() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        return std::string(runtime) + "/tavolune.lock";
    }
    const std::string temp = "/tmp/tavolune-" + std::to_string(geteuid());
    if (private_folder(temp)) return temp + "/tavolune.lock";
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
            return folder + "/tavolune.lock";
        }
    }
    std::fprintf(stderr,
                 "tavolune: %s is not a private folder of this user and no other place is; "
                 "another running copy cannot be detected\n",
                 temp.c_str());
    return {};
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) close(fd_);
}

bool InstanceLock::held_elsewhere() {
    if (asked_) return held_elsewhere_;
    asked_ = true;
    const std::string path = instance_lock_path();
    if (path.empty()) return false;
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        std::fprintf(stderr, "tavolune: cannot open the single-instance lock %s: %s\n",
                     path.c_str(), std::generic_category().message(errno).c_str());
        return false;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        held_elsewhere_ = errno == EWOULDBLOCK;
        if (!held_elsewhere_) {
            std::fprintf(stderr, "tavolune: cannot lock %s: %s\n", path.c_str(),
                         std::generic_category().message(errno).c_str());
        }
    }
    return held_elsewhere_;
}

}  // namespace tavolune::qt
