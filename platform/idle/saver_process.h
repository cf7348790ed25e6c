// The saver the launcher runs: `PROGRAM /S`, one process, its end reported when SIGCHLD comes.
#pragma once

#include <string>
#include <sys/types.h>

namespace tavolune::idle_launcher {

class SaverProcess {
public:
    explicit SaverProcess(std::string program) : program_(std::move(program)) {}

    // Starts the saver; false (and why on standard error) when it could not be started.
    bool start();
    // At SIGCHLD: true when the saver has ended (its status reaped).
    bool reap();
    bool running() const { return pid_ > 0; }
    const std::string& program() const { return program_; }

private:
    std::string program_;
    pid_t pid_ = -1;
};

}  // namespace tavolune::idle_launcher
