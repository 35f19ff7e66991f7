#include "update/progress_meter.h"

#include <gtest/gtest.h>
#include <vector>

using namespace qb::update;
using namespace std::chrono_literals;

namespace {

// A meter on a clock that only moves when the test moves it, with every event it emits.
struct MeterOnClock {
    std::chrono::steady_clock::time_point now {};
    std::vector<ProgressEvent> events;
    std::vector<std::chrono::steady_clock::time_point> times;
    ProgressMeter meter {[this] { return now; },
        [this](const ProgressEvent& event) {
            events.push_back(event);
            times.push_back(now);
        }};
};

Progress downloading(std::uint64_t bytes_done, std::uint64_t bytes_total,
    std::uint64_t files_done = 0, std::uint64_t files_total = 1)
{
    return Progress {Phase::downloading, files_done, files_total, bytes_done, bytes_total};
}

} // namespace

TEST(progress_meter,
    reports_every_millisecond_give_at_most_one_event_per_interval_and_the_totals_last)
{
    MeterOnClock run;
    constexpr std::uint64_t total = 10'000'000;
    // Ten seconds of a 1 MB/s line reported in pieces of 1000 bytes, one every millisecond.
    for (std::uint64_t done = 1000; done < total; done += 1000) {
        run.meter.report(downloading(done, total));
        run.now += 1ms;
    }
    run.meter.report(downloading(total, total, 1, 1));
    run.meter.finish();

    ASSERT_GE(run.events.size(), 90u);
    for (std::size_t i = 1; i + 1 < run.events.size(); ++i)
        EXPECT_GE(run.times[i] - run.times[i - 1], k_progress_interval) << "event " << i;
    for (std::size_t i = 1; i < run.events.size(); ++i)
        EXPECT_GT(run.events[i].progress.bytes_done, run.events[i - 1].progress.bytes_done);
    const Progress& last = run.events.back().progress;
    EXPECT_EQ(last.bytes_done, total);
    EXPECT_EQ(last.files_done, 1u);
}

TEST(progress_meter, the_rate_follows_the_last_seconds_and_the_estimate_waits_for_them)
{
    MeterOnClock run;
    constexpr std::uint64_t total = 100'000'000;
    std::uint64_t done = 0;
    // Four seconds at 2 MB/s, then six at 8 MB/s, reported every 100 ms.
    auto run_for = [&](int tenths, std::uint64_t per_tenth) {
        for (int i = 0; i < tenths; ++i) {
            run.now += 100ms;
            done += per_tenth;
            run.meter.report(downloading(done, total));
        }
    };
    run.meter.report(downloading(0, total));
    run_for(5, 200'000);
    // Half a second in: too early for a rate.
    EXPECT_FALSE(run.events.back().rate);
    run_for(10, 200'000);
    // A second and a half in: a rate, but no estimate yet.
    ASSERT_TRUE(run.events.back().rate);
    EXPECT_EQ(*run.events.back().rate, 2'000'000u);
    EXPECT_FALSE(run.events.back().seconds_left);
    run_for(25, 200'000);
    ASSERT_TRUE(run.events.back().seconds_left);
    EXPECT_EQ(*run.events.back().rate, 2'000'000u);
    // 8 MB done of 100 at 2 MB/s.
    EXPECT_EQ(*run.events.back().seconds_left, 46u);
    run_for(60, 800'000);
    // Six seconds later the five-second window holds only the faster line.
    EXPECT_EQ(*run.events.back().rate, 8'000'000u);
    EXPECT_EQ(*run.events.back().seconds_left, (total - done) / 8'000'000 + 1);
}

TEST(progress_meter, a_part_found_on_disk_counts_as_done_but_not_toward_the_rate)
{
    MeterOnClock run;
    constexpr std::uint64_t total = 100'000'000;
    // 90 MB kept by an earlier run are read in the first tenth of a second, then the line
    // brings 1 MB/s, reported every 100 ms.
    Progress progress = downloading(0, total);
    run.meter.report(progress);
    run.now += 100ms;
    progress.bytes_done = progress.bytes_kept = 90'000'000;
    run.meter.report(progress);
    for (int tenth = 0; tenth < 40; ++tenth) {
        run.now += 100ms;
        progress.bytes_done += 100'000;
        run.meter.report(progress);
    }
    const ProgressEvent& last = run.events.back();
    EXPECT_EQ(last.progress.bytes_done, 94'000'000u);
    ASSERT_TRUE(last.rate);
    // Four seconds and a tenth measured, four megabytes moved.
    EXPECT_NEAR(static_cast<double>(*last.rate), 4'000'000 / 4.1, 1000.0);
    ASSERT_TRUE(last.seconds_left);
    EXPECT_GE(*last.seconds_left, 6u);
}

TEST(progress_meter, a_new_phase_measures_its_rate_afresh_and_a_kept_state_is_told_at_the_end)
{
    MeterOnClock run;
    for (int i = 1; i <= 30; ++i) {
        run.now += 100ms;
        run.meter.report(Progress {
            Phase::checking, 0, 2, static_cast<std::uint64_t>(i) * 1'000'000, 60'000'000});
    }
    ASSERT_TRUE(run.events.back().rate);
    EXPECT_EQ(*run.events.back().rate, 10'000'000u);
    run.now += 1ms;
    run.meter.report(Progress {Phase::checking, 2, 2, 60'000'000, 60'000'000});
    // The end of a phase is told at once, however soon after the last event.
    EXPECT_EQ(run.events.back().progress.files_done, 2u);

    run.now += 1ms;
    run.meter.report(downloading(0, 5'000'000));
    run.now += 1ms;
    run.meter.report(downloading(1000, 5'000'000));
    EXPECT_EQ(run.events.back().progress.phase, Phase::checking);
    // The run ended (it failed) before another interval passed: its last state is told.
    run.meter.finish();
    EXPECT_EQ(run.events.back().progress.phase, Phase::downloading);
    EXPECT_EQ(run.events.back().progress.bytes_done, 1000u);
    EXPECT_FALSE(run.events.back().rate);
    std::size_t count = run.events.size();
    run.meter.finish();
    EXPECT_EQ(run.events.size(), count);
}

TEST(progress_meter, texts_read_as_a_person_says_them)
{
    struct Case {
        ProgressEvent event;
        std::string text;
    };
    const Case cases[] = {
        {{Progress {Phase::checking, 3, 12, 5, 100}, 7, 4}, "Checking files... 3 of 12"},
        {{downloading(412'450'000, 980'000'000), 8'420'000, 65},
            "Downloading and verifying files... 412.5 of 980.0 MB \u00B7 8.4 MB/s \u00B7 about 1 "
            "min left"},
        {{downloading(0, 50'000), {}, {}}, "Downloading and verifying files... 0.0 of 0.1 MB"},
        {{downloading(1'005'000'000, 3'400'000'000), 12'000'000, {}},
            "Downloading and verifying files... 1.01 of 3.40 GB \u00B7 12.0 MB/s"},
        {{downloading(1, 2), 1, 41},
            "Downloading and verifying files... 0.0 of 0.0 MB \u00B7 0.0 MB/s \u00B7 about 45 s "
            "left"},
        {{downloading(1, 2), 1, 2},
            "Downloading and verifying files... 0.0 of 0.0 MB \u00B7 0.0 MB/s \u00B7 about 5 s "
            "left"},
        {{downloading(1, 2), 1, 7500},
            "Downloading and verifying files... 0.0 of 0.0 MB \u00B7 0.0 MB/s \u00B7 about 2 h 5 "
            "min left"},
        {{downloading(1, 2), 1, 7200},
            "Downloading and verifying files... 0.0 of 0.0 MB \u00B7 0.0 MB/s \u00B7 about 2 h "
            "left"},
        // Done: nothing is left to estimate.
        {{downloading(2'000'000, 2'000'000, 1, 1), 1'000'000, 0},
            "Downloading and verifying files... 2.0 of 2.0 MB \u00B7 1.0 MB/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progress_text(c.event), c.text);
}

TEST(progress_meter, the_fraction_is_by_bytes_and_by_files_where_there_are_none)
{
    EXPECT_DOUBLE_EQ(progress_fraction(downloading(250, 1000)), 0.25);
    EXPECT_DOUBLE_EQ(progress_fraction(Progress {Phase::checking, 1, 4, 0, 0}), 0.25);
    EXPECT_DOUBLE_EQ(progress_fraction(Progress {Phase::checking, 0, 0, 0, 0}), 1.0);
}
