#include "update/progress_meter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qb::update {

namespace {

bool completes_phase(const Progress& progress)
{
    return progress.files_done >= progress.files_total
        && progress.bytes_done >= progress.bytes_total;
}

bool same_state(const Progress& a, const Progress& b)
{
    return a.phase == b.phase && a.files_done == b.files_done && a.files_total == b.files_total
        && a.bytes_done == b.bytes_done && a.bytes_total == b.bytes_total;
}

// `value` divided by `unit`, rounded to `decimals` places and written with a ".": the printf
// family writes the locale's decimal separator, and the window sets the user's locale.
std::string decimal(std::uint64_t value, std::uint64_t unit, int decimals)
{
    std::uint64_t scale = decimals == 2 ? 100 : 10;
    std::uint64_t step = unit / scale;
    std::uint64_t scaled = (value + step / 2) / step;
    std::string fraction = std::to_string(scaled % scale);
    while (fraction.size() < static_cast<std::size_t>(decimals))
        fraction.insert(0, "0");
    return std::to_string(scaled / scale) + "." + fraction;
}

constexpr std::uint64_t k_megabyte = std::uint64_t {1000} * 1000;
constexpr std::uint64_t k_gigabyte = 1000 * k_megabyte;

std::string amount_text(std::uint64_t done, std::uint64_t total)
{
    // One unit for both figures, chosen by the total, so that they read against each other.
    if (total >= k_gigabyte)
        return decimal(done, k_gigabyte, 2) + " of " + decimal(total, k_gigabyte, 2) + " GB";
    return decimal(done, k_megabyte, 1) + " of " + decimal(total, k_megabyte, 1) + " MB";
}

// Rounded the way a person says it: seconds in fives below a minute, minutes below an hour,
// then hours and minutes.
std::string time_left_text(std::uint64_t seconds)
{
    if (seconds < 60) {
        std::uint64_t fives = seconds <= 5 ? 5 : (seconds + 4) / 5 * 5;
        return "about " + std::to_string(fives) + " s left";
    }
    std::uint64_t minutes = (seconds + 30) / 60;
    if (minutes < 60)
        return "about " + std::to_string(minutes) + " min left";
    std::string text = "about " + std::to_string(minutes / 60) + " h";
    if (minutes % 60 != 0)
        text += " " + std::to_string(minutes % 60) + " min";
    return text + " left";
}

// The bytes that the work itself moved, which the rate is made of: a kept part found on disk
// in a moment would otherwise make the line look many times faster than it is.
std::uint64_t delivered(const Progress& progress)
{
    return progress.bytes_done - std::min(progress.bytes_kept, progress.bytes_done);
}

} // namespace

ProgressMeter::ProgressMeter(ProgressClock clock, std::function<void(const ProgressEvent&)> emit)
    : m_clock(std::move(clock))
    , m_emit(std::move(emit))
{
}

ProgressEvent ProgressMeter::measure(
    const Progress& progress, std::chrono::steady_clock::time_point now)
{
    if (m_phase != progress.phase) {
        m_phase = progress.phase;
        m_phase_start = now;
        m_samples.clear();
    }
    // One sample per interval is enough for the rate, however often the run reports.
    if (m_samples.empty() || now - m_samples.back().time >= k_progress_interval)
        m_samples.push_back(Sample {now, delivered(progress)});
    // The oldest sample kept is the last one at or before the window's start, so the rate
    // spans the whole window once the phase is that old.
    while (m_samples.size() >= 2 && m_samples[1].time <= now - k_rate_window)
        m_samples.pop_front();

    ProgressEvent event;
    event.progress = progress;
    const Sample& oldest = m_samples.front();
    auto span = std::chrono::duration<double>(now - oldest.time).count();
    if (now - m_phase_start < k_rate_after || span <= 0)
        return event;
    std::uint64_t moved
        = delivered(progress) >= oldest.bytes ? delivered(progress) - oldest.bytes : 0;
    double rate = static_cast<double>(moved) / span;
    event.rate = static_cast<std::uint64_t>(std::llround(rate));
    if (now - m_phase_start >= k_estimate_after && *event.rate > 0) {
        std::uint64_t left = progress.bytes_total > progress.bytes_done
            ? progress.bytes_total - progress.bytes_done
            : 0;
        event.seconds_left = (left + *event.rate - 1) / *event.rate;
    }
    return event;
}

void ProgressMeter::send(const ProgressEvent& event, std::chrono::steady_clock::time_point now)
{
    m_last_sent = now;
    m_kept.reset();
    m_emit(event);
}

void ProgressMeter::report(const Progress& progress)
{
    auto now = m_clock();
    ProgressEvent event = measure(progress, now);
    if (completes_phase(progress)) {
        // A run may report the end of a phase more than once; one event says it.
        if (m_last_event && same_state(*m_last_event, progress)) {
            m_kept.reset();
            return;
        }
        m_last_event = progress;
        send(event, now);
        return;
    }
    if (!m_last_sent || now - *m_last_sent >= k_progress_interval) {
        m_last_event = progress;
        send(event, now);
        return;
    }
    m_kept = event;
}

void ProgressMeter::finish()
{
    if (!m_kept)
        return;
    ProgressEvent kept = *m_kept;
    m_last_event = kept.progress;
    send(kept, m_clock());
}

std::string progress_text(const ProgressEvent& event)
{
    const Progress& progress = event.progress;
    if (progress.phase == Phase::checking) {
        return "Checking files... " + std::to_string(progress.files_done) + " of "
            + std::to_string(progress.files_total);
    }
    std::string text = "Downloading and verifying files... "
        + amount_text(progress.bytes_done, progress.bytes_total);
    if (event.rate)
        text += " \u00B7 " + decimal(*event.rate, k_megabyte, 1) + " MB/s";
    if (event.seconds_left && progress.bytes_done < progress.bytes_total)
        text += " \u00B7 " + time_left_text(*event.seconds_left);
    return text;
}

double progress_fraction(const Progress& progress)
{
    if (progress.bytes_total > 0)
        return static_cast<double>(std::min(progress.bytes_done, progress.bytes_total))
            / static_cast<double>(progress.bytes_total);
    if (progress.files_total > 0)
        return static_cast<double>(std::min(progress.files_done, progress.files_total))
            / static_cast<double>(progress.files_total);
    return 1.0;
}

} // namespace qb::update
