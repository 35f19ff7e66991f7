#include "update/sync.h"

#include "base/files.h"
#include "base/path_text.h"
#include "system/file_lock.h"
#include "update/release_fetch.h"
#include "update/release_format.h"
#include "update/sync_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qb::update {

namespace {

constexpr std::string_view k_not_ready
    = "Client ready. Set QB_GAME_DIR to your game data or publish archives.";

const File* first_named(const std::vector<File>& release, std::string_view name)
{
    for (const File& file : release) {
        if (file.name == name)
            return &file;
    }
    return nullptr;
}

// The extension is what follows the last "."; a name whose only "." leads has none, so ".rfa"
// alone names no archive here.
bool has_archive_extension(std::string_view name)
{
    return has_archive_suffix(name) && name.size() > k_archive_suffix.size();
}

// Whether the archives folder itself (not its subfolders) holds something named like an archive.
Result<bool> holds_an_archive(const std::filesystem::path& folder)
{
    auto listing = QB_TRY(base::list_folder(folder));
    return std::any_of(listing.begin(), listing.end(),
        [](const base::FolderEntry& item) { return has_archive_extension(item.name); });
}

// The folder a download to `destination` writes its temporary file in; none when the
// destination cannot be written (download_file refuses it).
std::optional<std::filesystem::path> folder_of(const std::filesystem::path& destination)
{
    if (!destination.has_filename())
        return std::nullopt;
    // A bare relative name lies in the current folder.
    std::filesystem::path folder = destination.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Every folder that this run can write a file of the release into: the launcher's, the
// client's unless the client is the player's own, and unless the archives are, the archives
// folder and the folder of each archive (names with a "/" lie in subfolders of it).
std::vector<std::filesystem::path> folders_written(const SyncTarget& target,
    const std::vector<File>& release, const std::filesystem::path& executable)
{
    std::vector<std::filesystem::path> folders;
    auto add = [&](const std::filesystem::path& destination) {
        if (auto folder = folder_of(destination))
            folders.push_back(std::move(*folder));
    };
    add(executable);
    if (!target.own_client)
        add(target.client);
    if (!target.own_archives && target.game_folder) {
        std::filesystem::path archives = *target.game_folder / k_archives_folder;
        folders.push_back(archives);
        for (const File& entry : release) {
            if (is_archive_name(entry.name))
                add(archives / base::path_from_utf8(entry.name));
        }
    }
    return folders;
}

// Takes the update lock, creating the lock file and its folder when missing.
Result<system::FileLock> take_update_lock(const std::filesystem::path& lock_file)
{
    std::filesystem::path folder = lock_file.parent_path();
    if (!folder.empty()) {
        auto created = base::create_folders(folder);
        if (!created)
            return fail(created.error() + " at path \"" + base::utf8_from_path(folder) + "\"");
    }
    auto lock = system::FileLock::try_lock(lock_file);
    if (!lock)
        return fail(lock.error() + " at path \"" + base::utf8_from_path(lock_file) + "\"");
    if (!*lock)
        return fail("Already updating");
    return std::move(**lock);
}

// Reports a run's progress through one lock, from whichever thread does the work, and keeps
// its counts within their totals.
class Reporter {
public:
    explicit Reporter(const ProgressSink& sink)
        : m_sink(sink)
    {
    }

    void begin(Phase phase, std::uint64_t files, std::uint64_t bytes)
    {
        std::lock_guard lock(m_mutex);
        m_progress = Progress {phase, 0, files, 0, bytes};
        tell();
    }

    // `kept`: the bytes were found on disk rather than handled now (see Progress::bytes_kept).
    void add(std::uint64_t bytes, bool file_done, bool kept = false)
    {
        std::lock_guard lock(m_mutex);
        bytes = std::min(bytes, m_progress.bytes_total - m_progress.bytes_done);
        m_progress.bytes_done += bytes;
        if (kept)
            m_progress.bytes_kept += bytes;
        if (file_done && m_progress.files_done < m_progress.files_total)
            ++m_progress.files_done;
        tell();
    }

private:
    void tell()
    {
        if (m_sink)
            m_sink(m_progress);
    }

    const ProgressSink& m_sink;
    std::mutex m_mutex;
    Progress m_progress;
};

// One file's share of a phase: its bytes are counted as they are handled, never more than its
// size, and whatever was not handled (a file judged by its size alone) is counted when it is
// done, so that a phase ends with its totals.
class FileMeter {
public:
    FileMeter(Reporter& reporter, std::uint64_t size)
        : m_reporter(reporter)
        , m_size(size)
    {
    }
    void add(std::uint64_t bytes, bool kept = false)
    {
        bytes = std::min(bytes, m_size - m_counted);
        m_counted += bytes;
        if (bytes != 0)
            m_reporter.add(bytes, false, kept);
    }
    void done()
    {
        m_reporter.add(m_size - m_counted, true);
        m_counted = m_size;
    }
    ByteCounter counter()
    {
        return [this](std::uint64_t bytes) { add(bytes); };
    }
    // For the bytes of a part kept on disk by an earlier run.
    ByteCounter kept_counter()
    {
        return [this](std::uint64_t bytes) { add(bytes, true); };
    }

private:
    Reporter& m_reporter;
    std::uint64_t m_size;
    std::uint64_t m_counted = 0;
};

// A check run opens no more files at once than this, whatever the number of cores.
constexpr unsigned k_files_checked_at_once = 8;
// Files fetched at once, each over a connection of its own.
constexpr unsigned k_files_fetched_at_once = 4;

// One file of the release to bring in line after the launcher: the client or an archive.
struct Job {
    const File* entry = nullptr;
    std::filesystem::path destination;
    FileKind kind = FileKind::data;
    // An earlier job with the same destination and the same content: once that one is done,
    // this one is current, as it is when a run goes through the list in order.
    bool repeats_earlier = false;
    // Whether the destination already matches, known after the check.
    bool matches = false;
    std::optional<Error> failure;
    std::optional<base::TemporaryFile> fetched;
    // Compared and, where needed, fetched: ready to be put in place in release order.
    bool resolved = false;
    // From the start of its check to its outcome, for the log.
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point finished;
};

// Runs `work(index)` for each index below `count` on up to `workers` threads, in index order of
// starting. `work` returns false to stop handing out later indices.
void run_on_workers(std::size_t count, unsigned workers,
    const std::function<bool(unsigned worker, std::size_t index)>& work)
{
    std::atomic<std::size_t> next {0};
    std::atomic<bool> stop {false};
    auto loop = [&](unsigned worker) {
        while (!stop) {
            std::size_t index = next++;
            if (index >= count)
                return;
            if (!work(worker, index))
                stop = true;
        }
    };
    if (workers <= 1) {
        loop(0);
        return;
    }
    std::vector<std::thread> threads;
    for (unsigned worker = 1; worker < workers; ++worker)
        threads.emplace_back(loop, worker);
    loop(0);
    for (std::thread& thread : threads)
        thread.join();
}

// Brings the client and the archives in line: first every destination is compared with its
// entry (in parallel, a few files at a time), then the files that differ are fetched (up to
// four at once, each worker with a client of its own) and put in place strictly in release
// order. The outcome is that of going through the list one file at a time: the first file in
// release order that fails decides the text; every file before it is in place; files after it
// are never renamed into place, even when they were already fetched and verified (their
// temporary files are deleted). Yields the number of files replaced.
Result<unsigned long long> bring_in_line(std::vector<Job>& jobs, net::Client& client,
    std::string_view api, const SyncContext& context, Reporter& reporter, RunLog& log)
{
    unsigned cores = context.parallelism != 0 ? context.parallelism
                                              : std::max(1u, std::thread::hardware_concurrency());
    constexpr std::size_t k_none = std::numeric_limits<std::size_t>::max();
    std::mutex mutex;
    // The first job in release order known to have failed.
    std::size_t first_failure = k_none;
    auto failed_at = [&](std::size_t index, Error failure) {
        std::lock_guard lock(mutex);
        jobs[index].failure = std::move(failure);
        jobs[index].finished = std::chrono::steady_clock::now();
        jobs[index].resolved = true;
        first_failure = std::min(first_failure, index);
    };

    std::uint64_t check_bytes = 0;
    for (const Job& job : jobs)
        check_bytes += job.entry->size;
    reporter.begin(Phase::checking, jobs.size(), check_bytes);
    unsigned checkers = static_cast<unsigned>(std::min<std::size_t>(
        {cores, k_files_checked_at_once, std::max<std::size_t>(jobs.size(), 1)}));
    run_on_workers(jobs.size(), checkers, [&](unsigned, std::size_t index) {
        Job& job = jobs[index];
        job.started = std::chrono::steady_clock::now();
        FileMeter meter(reporter, job.entry->size);
        if (!job.repeats_earlier) {
            {
                std::lock_guard lock(mutex);
                // A file after one that failed is never put in place: no need to read it.
                if (index > first_failure)
                    return false;
            }
            auto matches = file_matches(job.destination, *job.entry, meter.counter());
            if (!matches) {
                failed_at(index, matches.take_error());
                return false;
            }
            job.matches = *matches;
        }
        job.finished = std::chrono::steady_clock::now();
        meter.done();
        return true;
    });

    // A repeated destination follows the first job of its content, and a destination listed
    // again with other content must be fetched again once an earlier job changes it.
    std::vector<std::size_t> fetches;
    std::uint64_t fetch_bytes = 0;
    for (std::size_t index = 0; index < jobs.size() && index < first_failure; ++index) {
        Job& job = jobs[index];
        if (!job.repeats_earlier && !job.matches) {
            for (std::size_t later = index + 1; later < jobs.size(); ++later) {
                if (jobs[later].destination == job.destination && !jobs[later].repeats_earlier)
                    jobs[later].matches = false;
            }
        }
        if (job.repeats_earlier || job.matches) {
            job.resolved = true;
            continue;
        }
        fetches.push_back(index);
        fetch_bytes += job.entry->size;
    }
    reporter.begin(Phase::downloading, fetches.size(), fetch_bytes);

    unsigned fetchers = static_cast<unsigned>(std::min<std::size_t>(
        {cores, k_files_fetched_at_once, std::max<std::size_t>(fetches.size(), 1)}));
    std::vector<std::unique_ptr<net::Client>> clients;
    for (unsigned worker = 1; worker < fetchers; ++worker)
        clients.push_back(QB_TRY(context.make_client()));

    // Puts every resolved job from `placed` on in place, in order, up to the first that is not
    // resolved yet or has failed, and logs each one's outcome then, so that the log tells the
    // files in release order as a run of one file at a time would. Called under the lock.
    std::size_t placed = 0;
    unsigned long long replaced = 0;
    auto place_ready = [&] {
        while (placed < jobs.size() && placed < first_failure && jobs[placed].resolved) {
            Job& job = jobs[placed];
            if (job.fetched) {
                auto renamed = job.fetched->replace(job.destination);
                if (!renamed) {
                    job.failure = renamed.take_error();
                    job.finished = std::chrono::steady_clock::now();
                    first_failure = placed;
                    return;
                }
                job.fetched.reset();
                ++replaced;
                log.outcome(*job.entry, job.finished - job.started, Outcome::replaced);
            } else {
                log.outcome(*job.entry, job.finished - job.started, Outcome::current);
            }
            ++placed;
        }
    };
    {
        std::lock_guard lock(mutex);
        place_ready();
    }
    run_on_workers(fetches.size(), fetchers, [&](unsigned worker, std::size_t at) {
        std::size_t index = fetches[at];
        {
            std::lock_guard lock(mutex);
            if (index > first_failure)
                return false;
        }
        Job& job = jobs[index];
        net::Client& own = worker == 0 ? client : *clients[worker - 1];
        FileMeter meter(reporter, job.entry->size);
        auto fetched = fetch_verified(
            own, api, *job.entry, job.destination, job.kind, meter.counter(), meter.kept_counter());
        if (!fetched) {
            failed_at(index, fetched.take_error());
            std::lock_guard lock(mutex);
            place_ready();
            return false;
        }
        meter.done();
        std::lock_guard lock(mutex);
        job.finished = std::chrono::steady_clock::now();
        job.fetched.emplace(std::move(fetched).value());
        job.resolved = true;
        place_ready();
        return index < first_failure;
    });

    if (first_failure != k_none) {
        const Job& failed = jobs[first_failure];
        log.outcome(*failed.entry, failed.finished - failed.started, *failed.failure);
        return std::move(*jobs[first_failure].failure);
    }
    return replaced;
}

Result<std::string> run_sync(const SyncTarget& target, bool download, const SyncContext& context)
{
    std::optional<system::FileLock> lock = QB_TRY(take_update_lock(context.lock_file));

    // The work is handed on without the lock: the successor's run takes it afresh. Kept until
    // then, it covers the restore of the old launcher if the new one does not start.
    Handover handover = context.handover;
    RunLog log;
    handover.exit = [&lock, &log, exit = context.handover.exit] {
        log.handing_over();
        lock.reset();
        exit();
    };

    std::unique_ptr<net::Client> made = QB_TRY(context.make_client());
    net::Client& client = *made;

    auto release = QB_TRY(load_release(client, target.api, context.release_key));
    log.release(release);

    // On every run, whatever it fetches: a run killed in the middle of a download leaves its
    // temporary file behind, and the next run may have nothing to fetch into that folder.
    sweep_temporary_files(folders_written(target, release, context.launcher), release);

    const File* launcher = first_named(release, k_launcher_entry);
    if (!launcher)
        return fail("Incomplete release");
    auto own = QB_TRY(log.file(*launcher, [&] {
        return download_file(
            client, target.api, *launcher, context.launcher, FileKind::launcher, handover);
    }));
    // Only a test's hand-over returns after starting the new launcher; the run ends there as it
    // would with the process.
    if (own == Outcome::handed_over)
        return std::string("Launcher replaced");

    if (!target.game_folder)
        return fail("Invalid game entry: its arguments name no game folder");
    std::filesystem::path archives = *target.game_folder / k_archives_folder;

    if (!download && !(base::is_existing_file(target.client) && base::is_existing_folder(archives)))
        return std::string("Download game to begin");

    std::vector<Job> jobs;
    if (!target.own_client) {
        const File* client_entry = first_named(release, k_client_entry);
        if (!client_entry)
            return fail("Incomplete release");
        Job job;
        job.entry = client_entry;
        job.destination = target.client;
        job.kind = FileKind::program;
        jobs.push_back(std::move(job));
    }
    if (!target.own_archives) {
        for (const File& entry : release) {
            if (!is_archive_name(entry.name))
                continue;
            // The release names files in UTF-8 with "/" between folders, which every system
            // takes as a separator.
            Job job;
            job.entry = &entry;
            job.destination = archives / base::path_from_utf8(entry.name);
            // Only the last earlier job of the destination decides what it holds by then.
            auto earlier = std::find_if(jobs.rbegin(), jobs.rend(),
                [&](const Job& other) { return other.destination == job.destination; });
            if (earlier != jobs.rend()) {
                job.repeats_earlier
                    = earlier->entry->sha == entry.sha && earlier->entry->size == entry.size;
            }
            jobs.push_back(std::move(job));
        }
    }
    Reporter reporter(context.progress);
    unsigned long long updated
        = QB_TRY(bring_in_line(jobs, client, target.api, context, reporter, log));

    if (!base::is_existing_file(target.client))
        return fail("Check QB_CLIENT");
    if (!base::is_existing_folder(archives))
        return fail(std::string(k_not_ready));
    if (!QB_TRY(holds_an_archive(archives)))
        return fail(std::string(k_not_ready));
    return "Ready \u00B7 " + std::to_string(updated) + " files updated";
}

} // namespace

Result<std::string> sync_files(const SyncTarget& target, bool download, const SyncContext& context)
{
    return logged_run(target.api, download, [&] { return run_sync(target, download, context); });
}

} // namespace qb::update
