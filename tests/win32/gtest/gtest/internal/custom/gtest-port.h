// GoogleTest's configuration hook, for the unit tests cross-built with mingw-w64.
//
// mingw-w64's default (win32) thread model has no std::mutex or std::condition_variable, and
// GoogleTest's stock Notification is made of them; its own Mutex uses a CRITICAL_SECTION on
// Windows and needs neither. This replaces Notification (used only to start GoogleTest's helper
// threads) with a spin on an atomic flag, so GoogleTest stays thread-safe on this compiler.
// This directory comes before GoogleTest's own include directory, whose custom header is empty.
#ifndef TAVOLUNE_GTEST_CUSTOM_PORT_H
#define TAVOLUNE_GTEST_CUSTOM_PORT_H

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { notified_.store(true, std::memory_order_release); }
    void WaitForNotification() {
        while (!notified_.load(std::memory_order_acquire)) {
        }
    }

private:
    std::atomic<bool> notified_{false};
};

}  // namespace testing::internal

#endif
