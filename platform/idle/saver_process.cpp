#include "platform/idle/saver_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace tavolune::idle_launcher {

bool SaverProcess::start() {
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "tavolune-idle: cannot start %s: fork: %s\n", program_.c_str(),
                     std::strerror(errno));
        return false;
    }
    if (pid == 0) {
        // The loop takes its signals through a signalfd, with them blocked: the saver gets the
        // ordinary ones, and none of the launcher's connections.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        close_range(3, ~0u, 0);
        const char* argv[] = {program_.c_str(), "/S", nullptr};
        execv(program_.c_str(), const_cast<char* const*>(argv));
        std::fprintf(stderr, "tavolune-idle: cannot run %s: %s\n", program_.c_str(),
                     std::strerror(errno));
        _exit(127);
    }
    pid_ = pid;
    return true;
}

bool SaverProcess::reap() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done != pid_) return false;
    pid_ = -1;
    return true;
}

}  // namespace tavolune::idle_launcher
