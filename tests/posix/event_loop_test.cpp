// The one loop of the Linux program: descriptors, timers, posted work and signals come one at a
// time, in order, and a handler may change what the loop waits for while it runs.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/event_loop.h"

namespace tavolune::posix {
namespace {

long long monotonic_milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        read_end = ends[0];
        write_end = ends[1];
    }
    ~Pipe() {
        close(read_end);
        if (write_end >= 0) close(write_end);
    }
    void put(char byte) const { ASSERT_EQ(write(write_end, &byte, 1), 1); }
    char take() const {
        char byte = 0;
        EXPECT_EQ(read(read_end, &byte, 1), 1);
        return byte;
    }
};

TEST(EventLoop, RunReturnsTheStatusGivenToQuitAndAQuitBeforeRunEndsItAtOnce) {
    EventLoop loop;
    loop.post([&] { loop.quit(7); });
    EXPECT_EQ(loop.run(), 7);
    loop.quit(3);
    EXPECT_EQ(loop.run(), 3);
}

TEST(EventLoop, PostedWorkRunsInOrderAfterTheRunningHandlerAndWorkItPostsRunsLater) {
    EventLoop loop;
    std::string order;
    loop.post([&] {
        order += 'a';
        loop.post([&] {
            order += 'c';
            loop.quit();
        });
        order += 'A';
    });
    loop.post([&] { order += 'b'; });
    loop.run();
    EXPECT_EQ(order, "aAbc");
}

TEST(EventLoop, AReadableDescriptorCallsItsHandlerUntilUnwatched) {
    EventLoop loop;
    Pipe first, second;
    std::string heard;
    int first_id = 0;
    first_id = loop.watch(first.read_end, [&] {
        heard += first.take();
        if (heard.size() == 2) {
            loop.unwatch(first_id);  // while it runs: the loop must not call it again
            second.put('z');
        }
    });
    loop.watch(second.read_end, [&] {
        heard += second.take();
        first.put('!');  // no one listens any more
        loop.after(20, [&] { loop.quit(); });
    });
    first.put('x');
    first.put('y');
    loop.run();
    EXPECT_EQ(heard, "xyz");
}

TEST(EventLoop, AHungUpDescriptorIsReported) {
    EventLoop loop;
    Pipe pipe_ends;
    close(pipe_ends.write_end);
    pipe_ends.write_end = -1;
    bool told = false;
    loop.watch(pipe_ends.read_end, [&] {
        told = true;
        loop.quit();
    });
    loop.run();
    EXPECT_TRUE(told);
}

TEST(EventLoop, AOneShotTimerFiresOnceNotBeforeItsTimeAndACancelledOneNever) {
    EventLoop loop;
    const long long start = monotonic_milliseconds();
    long long fired_at = 0;
    int fired = 0;
    bool cancelled_fired = false;
    const int doomed = loop.after(30, [&] { cancelled_fired = true; });
    loop.after(40, [&] {
        ++fired;
        fired_at = monotonic_milliseconds();
    });
    loop.after(5, [&] { loop.cancel(doomed); });
    loop.after(120, [&] { loop.quit(); });
    loop.run();
    EXPECT_EQ(fired, 1);
    EXPECT_GE(fired_at - start, 40);
    EXPECT_FALSE(cancelled_fired);
}

TEST(EventLoop, ARepeatingTimerKeepsItsCadenceWhenATurnIsLate) {
    EventLoop loop;
    std::vector<long long> turns;
    const long long start = monotonic_milliseconds();
    int id = 0;
    id = loop.every(50, [&] {
        turns.push_back(monotonic_milliseconds() - start);
        if (turns.size() == 1) usleep(45'000);  // a busy handler makes this turn late
        if (turns.size() == 4) {
            loop.cancel(id);
            loop.quit();
        }
    });
    loop.run();
    ASSERT_EQ(turns.size(), 4u);
    // The turns stand on the 50 ms grid from the start, however late the first one ran: each is
    // at or after its slot, and the fourth comes before a loop that counted from the late first
    // turn's end could have run it (50 + 45 + 3 × 50 ms).
    for (std::size_t i = 0; i < turns.size(); ++i) {
        EXPECT_GE(turns[i], 50LL * static_cast<long long>(i + 1)) << "turn " << i;
    }
    EXPECT_LT(turns[3], 50 + 45 + 3 * 50) << "the later turns were pushed back";
}

TEST(EventLoop, ATurnMissedWhileTheLoopWasBusyIsSkippedNotRunInABurst) {
    EventLoop loop;
    int turns = 0;
    loop.every(10, [&] { ++turns; });
    loop.post([&] { usleep(55'000); });  // five turns' time without the loop
    loop.after(58, [&] { loop.quit(); });
    loop.run();
    EXPECT_LE(turns, 3);  // a burst would be five or six
    EXPECT_GE(turns, 1);
}

TEST(EventLoop, BeforeWaitRunsAtEveryTurn) {
    EventLoop loop;
    Pipe pipe_ends;
    int prepared = 0;
    int read_count = 0;
    loop.before_wait([&] { ++prepared; });
    loop.watch(pipe_ends.read_end, [&] {
        pipe_ends.take();
        if (++read_count == 3)
            loop.quit();
        else
            pipe_ends.put('x');
    });
    pipe_ends.put('x');
    loop.run();
    EXPECT_GE(prepared, 3);
}

TEST(EventLoop, SignalsComeAsEventsOfTheLoopWithTheirNumbers) {
    EventLoop loop;
    std::vector<int> heard;
    loop.catch_signals({SIGTERM, SIGHUP}, [&](int number) {
        heard.push_back(number);
        if (heard.size() == 2) loop.quit();
    });
    loop.post([] {
        // Both are blocked now: they wait for the loop instead of ending the test's process.
        kill(getpid(), SIGHUP);
        kill(getpid(), SIGTERM);
    });
    loop.run();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_NE(heard[0], heard[1]);
    for (const int number : heard) EXPECT_TRUE(number == SIGTERM || number == SIGHUP);
}

TEST(EventLoop, ALaterCatchAddsSignalsToTheSameLoop) {
    EventLoop loop;
    std::vector<int> heard;
    loop.catch_signals({SIGUSR1}, [&](int number) { heard.push_back(number); });
    loop.catch_signals({SIGUSR2}, [&](int number) {
        heard.push_back(number);
        loop.quit();
    });
    loop.post([] { kill(getpid(), SIGUSR1); });
    loop.after(20, [] { kill(getpid(), SIGUSR2); });
    loop.run();
    EXPECT_EQ(heard, (std::vector<int>{SIGUSR1, SIGUSR2}));
}

}  // namespace
}  // namespace tavolune::posix
