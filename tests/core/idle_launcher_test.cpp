// The idle launcher: the idle time it accepts, and one saver per idle period, one at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/idle/launcher.h"

namespace tavolune::idle {
namespace {

TEST(IdleTime, WholeSecondsFromOneToADay) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> ms;
    };
    const Case cases[] = {
        {"1", 1'000},        {"600", 600'000},     {"86400", 86'400'000}, {"0600", 600'000},
        {"0", std::nullopt}, {"86401", std::nullopt}, {"", std::nullopt},    {"-5", std::nullopt},
        {"5m", std::nullopt}, {" 5", std::nullopt},   {"2.5", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(idle_time_ms(c.text), c.ms) << '"' << c.text << '"';
}

struct Recorded : Requests {
    std::vector<std::string> calls;
    void watch_idle(std::uint64_t ms) override { calls.push_back("watch " + std::to_string(ms)); }
    void start_saver() override { calls.push_back("start"); }
};

TEST(Launcher, WatchesOnceAndStartsTheSaverEachIdlePeriod) {
    Recorded desktop;
    Launcher launcher(desktop, 600'000);
    launcher.on_start();
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"watch 600000"}));

    launcher.on_idle();
    launcher.on_saver_ended();  // a key ended it; the user is back
    launcher.on_idle();         // the next idle period
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"watch 600000", "start", "start"}));
    EXPECT_TRUE(launcher.saver_running());
}

TEST(Launcher, NoSecondSaverWhileOneRuns) {
    Recorded desktop;
    Launcher launcher(desktop, 60'000);
    launcher.on_start();
    launcher.on_idle();
    launcher.on_idle();  // idle again before the first saver ended
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"watch 60000", "start"}));
    launcher.on_saver_ended();
    EXPECT_FALSE(launcher.saver_running());
    launcher.on_idle();
    EXPECT_EQ(desktop.calls.back(), "start");
}

}  // namespace
}  // namespace tavolune::idle
