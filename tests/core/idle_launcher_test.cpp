// The idle launcher: its command line, the idle source it picks, one saver per idle period and one
// at a time, and its inhibitors.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
        {"1", 1'000},         {"600", 600'000},      {"86400", 86'400'000},
        {"0600", 600'000},    {"0", std::nullopt},   {"86401", std::nullopt},
        {"", std::nullopt},   {"-5", std::nullopt},  {"5m", std::nullopt},
        {" 5", std::nullopt}, {"2.5", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(idle_time_ms(c.text), c.ms) << '"' << c.text << '"';
}

TEST(CommandLine, WhatEachAsksFor) {
    using Kind = Command::Kind;
    struct Case {
        std::vector<std::string> arguments;
        Kind kind;
        std::uint64_t idle_ms;
        std::string saver;
    };
    const Case cases[] = {
        {{}, Kind::run, 600'000, ""},
        {{"5"}, Kind::run, 5'000, ""},
        {{"--saver", "/opt/s", "5"}, Kind::run, 5'000, "/opt/s"},
        {{"5", "--saver=/opt/s"}, Kind::run, 5'000, "/opt/s"},
        {{"--help"}, Kind::help, 600'000, ""},
        {{"--version"}, Kind::version, 600'000, ""},
        {{"--help", "5"}, Kind::usage_error, 600'000, ""},
        {{"5", "6"}, Kind::usage_error, 600'000, ""},
        {{"0"}, Kind::usage_error, 600'000, ""},
        {{"--saver"}, Kind::usage_error, 600'000, ""},
        {{"--saver="}, Kind::usage_error, 600'000, ""},
        {{"--saver", "a", "--saver", "b"}, Kind::usage_error, 600'000, ""},
        {{"-h"}, Kind::usage_error, 600'000, ""},
        {{"/S"}, Kind::usage_error, 600'000, ""},
    };
    for (const Case& c : cases) {
        const Command command = command_of(c.arguments);
        std::string shown;
        for (const auto& a : c.arguments) shown += '"' + a + "\" ";
        EXPECT_EQ(command.kind, c.kind) << shown;
        if (c.kind != Kind::run) continue;
        EXPECT_EQ(command.idle_ms, c.idle_ms) << shown;
        EXPECT_EQ(command.saver, c.saver) << shown;
    }
    EXPECT_TRUE(help_text().ends_with("man tavolune-idle\n"));
    EXPECT_TRUE(version_text().starts_with("tavolune-idle "));
}

TEST(IdleSourceChoice, InTheOrderOfPreference) {
    // mutter, ext_idle_notify, kde_idle, X11
    struct Case {
        SessionOffers offers;
        IdleSource chosen;
    };
    const Case cases[] = {
        {{true, true, true, true}, IdleSource::mutter_idle_monitor},  // GNOME: Xwayland too
        {{false, true, true, true}, IdleSource::ext_idle_notify},     // KWin 5.27 offers both
        {{false, false, true, true}, IdleSource::kde_idle},           // sway 1.7
        {{false, false, false, true}, IdleSource::x11_screen_saver},
        {{false, false, false, false}, IdleSource::none},
    };
    for (const Case& c : cases) EXPECT_EQ(idle_source_for(c.offers), c.chosen);
}

TEST(Inhibitors, CookiesAreTheirHoldersOwn) {
    Inhibitors inhibitors;
    const auto film = inhibitors.inhibit(":1.5", "player", "a film");
    const auto call = inhibitors.inhibit(":1.7", "browser", "a call");
    const auto second = inhibitors.inhibit(":1.5", "player", "another film");
    EXPECT_NE(film, 0u);
    EXPECT_NE(film, call);
    EXPECT_NE(film, second);
    EXPECT_FALSE(inhibitors.uninhibit(film, ":1.7"));  // not its cookie
    EXPECT_FALSE(inhibitors.uninhibit(12345, ":1.5"));
    EXPECT_TRUE(inhibitors.uninhibit(film, ":1.5"));
    EXPECT_FALSE(inhibitors.uninhibit(film, ":1.5"));  // given back once
    EXPECT_TRUE(inhibitors.client_left(":1.5"));       // drops "another film"
    EXPECT_FALSE(inhibitors.holds_for(":1.5"));
    EXPECT_TRUE(inhibitors.any());
    EXPECT_FALSE(inhibitors.client_left(":1.5"));
    EXPECT_TRUE(inhibitors.uninhibit(call, ":1.7"));
    EXPECT_FALSE(inhibitors.any());
    // A cookie given back is never given again.
    EXPECT_GT(inhibitors.inhibit(":1.9", "player", "x"), second);
}

struct Recorded : Requests {
    std::vector<std::string> calls;
    std::uint64_t clock = 0;
    void watch_idle(std::uint64_t ms) override { calls.push_back("watch " + std::to_string(ms)); }
    bool can_reset = true;
    bool reset_idle() override {
        calls.push_back("reset");
        return can_reset;
    }
    void start_count(std::uint64_t ms) override { calls.push_back("count " + std::to_string(ms)); }
    void stop_count() override { calls.push_back("stop count"); }
    void start_saver() override { calls.push_back("start"); }
    void active_changed(bool active) override { calls.push_back(active ? "active" : "inactive"); }
    std::uint64_t now_ms() override { return clock; }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

using Calls = std::vector<std::string>;

TEST(Launcher, WatchesOnceAndStartsTheSaverEachIdlePeriod) {
    Recorded desktop;
    Launcher launcher(desktop, 600'000);
    launcher.on_start();
    EXPECT_EQ(desktop.take(), (Calls{"watch 600000"}));

    launcher.on_idle();
    EXPECT_EQ(desktop.take(), (Calls{"active", "start"}));
    launcher.on_saver_ended();  // a key ended it; the user is back
    launcher.on_active();
    launcher.on_idle();  // the next idle period
    EXPECT_EQ(desktop.take(), (Calls{"inactive", "active", "start"}));
    EXPECT_TRUE(launcher.saver_running());
}

TEST(Launcher, NoSecondSaverWhileOneRunsNorInTheSamePeriod) {
    Recorded desktop;
    Launcher launcher(desktop, 60'000);
    launcher.on_idle();
    launcher.on_idle();  // idle again before the first saver ended
    EXPECT_EQ(desktop.take(), (Calls{"active", "start"}));
    launcher.on_saver_ended();
    launcher.on_saver_ended();  // reported twice: once said
    EXPECT_EQ(desktop.take(), (Calls{"inactive"}));
    EXPECT_FALSE(launcher.saver_running());
    // Ended while the user stays idle (it failed, or was closed): the next period starts the next.
    launcher.on_count_elapsed();  // no count runs: nothing
    EXPECT_EQ(desktop.take(), Calls{});
    launcher.on_active();
    launcher.on_idle();
    EXPECT_EQ(desktop.take(), (Calls{"active", "start"}));
}

TEST(Launcher, GetActiveAndItsTime) {
    Recorded desktop;
    Launcher launcher(desktop, 5'000);
    desktop.clock = 1'000;
    EXPECT_FALSE(launcher.active());
    EXPECT_EQ(launcher.active_seconds(), 0u);
    launcher.on_idle();
    desktop.clock = 8'999;
    EXPECT_TRUE(launcher.active());
    EXPECT_EQ(launcher.active_seconds(), 7u);
    launcher.on_saver_ended();
    EXPECT_EQ(launcher.active_seconds(), 0u);
}

// Each inhibitor kind, held over an idle period: no saver; released while the user is still idle,
// a whole idle time counts from then.
TEST(Launcher, NoSaverWhileAnyInhibitorHoldsAndTheIdleTimeFromItsEnd) {
    struct Kind {
        const char* name;
        void (*hold)(Launcher&, std::uint32_t& cookie);
        void (*release)(Launcher&, std::uint32_t cookie);
    };
    const Kind kinds[] = {
        {"uninhibit",
         [](Launcher& l, std::uint32_t& c) { c = l.inhibit(":1.4", "player", "film"); },
         [](Launcher& l, std::uint32_t c) { EXPECT_TRUE(l.uninhibit(c, ":1.4")); }},
        {"the client left the bus",
         [](Launcher& l, std::uint32_t& c) { c = l.inhibit(":1.4", "player", "film"); },
         [](Launcher& l, std::uint32_t) { l.on_client_left(":1.4"); }},
        {"the session manager's flag",
         [](Launcher& l, std::uint32_t&) { l.set_session_inhibited(true); },
         [](Launcher& l, std::uint32_t) { l.set_session_inhibited(false); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Recorded desktop;
        Launcher launcher(desktop, 5'000);
        launcher.on_start();
        desktop.take();
        std::uint32_t cookie = 0;
        kind.hold(launcher, cookie);
        launcher.on_idle();
        EXPECT_EQ(desktop.take(), Calls{});
        EXPECT_TRUE(launcher.held());
        kind.release(launcher, cookie);
        EXPECT_EQ(desktop.take(), (Calls{"count 5000"}));
        launcher.on_count_elapsed();
        EXPECT_EQ(desktop.take(), (Calls{"active", "start"}));
    }
}

TEST(Launcher, AnInhibitorReleasedWhileTheUserIsBackCountsNothing) {
    Recorded desktop;
    Launcher launcher(desktop, 5'000);
    const auto cookie = launcher.inhibit(":1.4", "player", "film");
    launcher.on_idle();
    launcher.on_active();
    EXPECT_TRUE(launcher.uninhibit(cookie, ":1.4"));
    EXPECT_EQ(desktop.take(), Calls{});
    launcher.on_idle();  // the desktop's own watch, a whole idle time after the user's last key
    EXPECT_EQ(desktop.take(), (Calls{"active", "start"}));
}

TEST(Launcher, TheCountStopsAtTheUsersReturnAtANewInhibitorAndAtSimulatedActivity) {
    struct Case {
        const char* name;
        void (*interrupt)(Launcher&);
        Calls calls;
    };
    const Case cases[] = {
        {"the user is back", [](Launcher& l) { l.on_active(); }, {"stop count"}},
        {"a new inhibitor",
         [](Launcher& l) { l.inhibit(":1.8", "browser", "call"); },
         {"stop count"}},
        {"the session manager's flag",
         [](Launcher& l) { l.set_session_inhibited(true); },
         {"stop count"}},
        {"SimulateUserActivity",
         [](Launcher& l) { l.simulate_user_activity(); },
         {"stop count", "reset"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded desktop;
        Launcher launcher(desktop, 5'000);
        const auto cookie = launcher.inhibit(":1.4", "player", "film");
        launcher.on_idle();
        launcher.uninhibit(cookie, ":1.4");
        EXPECT_EQ(desktop.take(), (Calls{"count 5000"}));
        c.interrupt(launcher);
        EXPECT_EQ(desktop.take(), c.calls);
        launcher.on_count_elapsed();  // a count that fired as it was stopped starts nothing
        EXPECT_EQ(desktop.take(), Calls{});
    }
}

// SimulateUserActivity where the desktop resets its idle time (X11, KDE's protocol): the user is
// back; where it cannot (mutter, ext_idle_notifier_v1), the launcher counts the idle time itself,
// and the desktop's reports made meanwhile wait for the count's end.
TEST(Launcher, SimulatedActivityCountsTheIdleTimeAnew) {
    struct Case {
        const char* name;
        bool can_reset;
        bool idle_before;  // the desktop had reported the user idle before the call
        bool idle_during;  // it reports the user idle during the idle time after it
        Calls at_call, at_count_end;
    };
    const Case cases[] = {
        {"reset, idle after", true, false, true, {"reset"}, {}},
        {"no reset, idle before", false, true, false, {"reset", "count 5000"}, {"active", "start"}},
        {"no reset, idle during", false, false, true, {"reset", "count 5000"}, {"active", "start"}},
        {"no reset, never idle", false, false, false, {"reset", "count 5000"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded desktop;
        desktop.can_reset = c.can_reset;
        Launcher launcher(desktop, 5'000);
        if (c.idle_before) {
            launcher.on_idle();
            launcher.on_saver_ended();  // it ended with the user still idle
            EXPECT_EQ(desktop.take(), (Calls{"active", "start", "inactive"}));
        }
        launcher.simulate_user_activity();
        EXPECT_EQ(desktop.take(), c.at_call);
        if (c.idle_during) launcher.on_idle();
        if (c.can_reset) {
            // The desktop's own watch is the count: its report starts the saver.
            EXPECT_EQ(desktop.take(), (Calls{"active", "start"}));
            continue;
        }
        EXPECT_EQ(desktop.take(), Calls{});  // the count holds the saver back
        launcher.on_count_elapsed();
        EXPECT_EQ(desktop.take(), c.at_count_end);
    }
}

TEST(Launcher, AReleaseDuringACountCountsFromTheRelease) {
    Recorded desktop;
    desktop.can_reset = false;
    Launcher launcher(desktop, 5'000);
    launcher.on_idle();
    launcher.on_saver_ended();
    const auto cookie = launcher.inhibit(":1.4", "player", "film");
    launcher.simulate_user_activity();
    desktop.take();
    launcher.uninhibit(cookie, ":1.4");
    EXPECT_EQ(desktop.take(), (Calls{"stop count", "count 5000"}));
}

TEST(Launcher, InhibitorsLeaveARunningSaverAndOnlyTheLastReleaseCounts) {
    Recorded desktop;
    Launcher launcher(desktop, 5'000);
    launcher.on_idle();
    desktop.take();
    const auto film = launcher.inhibit(":1.4", "player", "film");
    launcher.set_session_inhibited(true);
    EXPECT_TRUE(launcher.saver_running());
    launcher.on_saver_ended();
    launcher.uninhibit(film, ":1.4");
    EXPECT_EQ(desktop.take(), (Calls{"inactive"}));  // the session manager's flag still holds
    launcher.set_session_inhibited(false);
    EXPECT_EQ(desktop.take(), (Calls{"count 5000"}));
    launcher.on_count_elapsed();
    EXPECT_EQ(desktop.take(), (Calls{"active", "start"}));
}

}  // namespace
}  // namespace tavolune::idle
