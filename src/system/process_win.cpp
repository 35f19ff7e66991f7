#include "base/handle_win.h"
#include "base/os_error.h"
#include "base/wide_text_win.h"
#include "system/command_line.h"
#include "system/process.h"
#include "system/test_hooks.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <windows.h>

// The shell's declarations need the base declarations before them.
#include <shellapi.h>

namespace qb::system {

namespace {

// A process is known to the rest of the launcher by its id, but only an open handle keeps that
// id from being given to another process once it has ended. So the handle stays here from the
// start until the process is waited for, as a POSIX child stays a zombie until it is reaped.
class ProcessTable {
public:
    void add(DWORD id, HANDLE handle)
    {
        std::lock_guard lock(m_mutex);
        m_handles[id] = base::owned(handle);
    }
    base::OwnedHandle take(long id)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_handles.find(static_cast<DWORD>(id));
        if (found == m_handles.end())
            return {};
        base::OwnedHandle handle = std::move(found->second);
        m_handles.erase(found);
        return handle;
    }

private:
    std::mutex m_mutex;
    std::map<DWORD, base::OwnedHandle> m_handles;
};

ProcessTable& process_table()
{
    static ProcessTable table;
    return table;
}

// Windows compares variable names without regard to case, in the ordinal way.
bool same_name(std::wstring_view a, std::wstring_view b)
{
    return ::CompareStringOrdinal(
               a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE)
        == CSTR_EQUAL;
}

// The name of one "NAME=value" entry. The hidden entries of the current folders per drive
// ("=C:=C:\games") begin with "=", which belongs to their name.
std::wstring_view entry_name(std::wstring_view entry)
{
    return entry.substr(0, entry.find(L'=', 1));
}

// The child's environment block: ours, less every variable that is removed or set, with the set
// ones added; sorted by name without regard to case, as Windows keeps it, and closed by an empty
// entry. Our own environment is only read.
std::wstring child_environment(const ProcessDescription& description)
{
    std::vector<std::wstring> removed;
    for (const std::string& name : description.remove_environment)
        removed.push_back(base::windows::utf16_of(name));
    std::vector<std::pair<std::wstring, std::wstring>> set;
    for (const auto& [name, value] : description.set_environment) {
        std::wstring wide_name = base::windows::utf16_of(name);
        // A later setting of the same name wins, as with repeated SetEnvironmentVariableW calls.
        std::erase_if(
            set, [&](const auto& earlier) { return same_name(earlier.first, wide_name); });
        set.emplace_back(std::move(wide_name), base::windows::utf16_of(value));
    }
    auto is_changed = [&](std::wstring_view name) {
        return std::any_of(removed.begin(), removed.end(),
                   [&](const std::wstring& other) { return same_name(other, name); })
            || std::any_of(set.begin(), set.end(),
                [&](const auto& other) { return same_name(other.first, name); });
    };

    std::vector<std::wstring> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
            std::wstring_view text(entry);
            if (!is_changed(entry_name(text)))
                entries.emplace_back(text);
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : set)
        entries.push_back(name + L"=" + value);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        std::wstring_view left = entry_name(a);
        std::wstring_view right = entry_name(b);
        return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                   static_cast<int>(right.size()), TRUE)
            == CSTR_LESS_THAN;
    });

    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    // An empty environment still needs its closing empty entry, which makes two nulls.
    if (entries.empty())
        block += L'\0';
    block += L'\0';
    return block;
}

// Owns an attribute list so that every way out frees it.
class AttributeList {
public:
    explicit AttributeList(std::size_t count)
    {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, static_cast<DWORD>(count), 0, &size);
        m_storage.resize(size);
        if (::InitializeProcThreadAttributeList(get(), static_cast<DWORD>(count), 0, &size))
            m_initialised = true;
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList()
    {
        if (m_initialised)
            ::DeleteProcThreadAttributeList(get());
    }
    bool is_initialised() const { return m_initialised; }
    LPPROC_THREAD_ATTRIBUTE_LIST get()
    {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
    }

private:
    std::vector<char> m_storage;
    bool m_initialised = false;
};

// An inheritable copy of one of our standard streams, or none when we have no such stream or it
// cannot be copied (the child then gets the system's default for it).
base::OwnedHandle inheritable_standard_stream(DWORD which)
{
    HANDLE stream = ::GetStdHandle(which);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE)
        return {};
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), stream, ::GetCurrentProcess(), &copy, 0, TRUE,
            DUPLICATE_SAME_ACCESS))
        return {};
    return base::owned(copy);
}

// CreateProcessW runs a batch file through cmd.exe, which reads the command line as one of its
// own: it expands %NAME% and acts on & and | even where the quoting rules of every other program
// keep an argument whole. A program is never started through a shell, so a batch file is refused
// the way the system refuses any other file that is not a program. The system ignores dots and
// spaces at the end of a name, so they do not hide the extension.
bool is_batch_file(const std::filesystem::path& program)
{
    std::wstring name = program.filename().wstring();
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.pop_back();
    std::wstring_view extension(name);
    extension = extension.substr(std::min(extension.size(), extension.rfind(L'.')));
    return same_name(extension, L".bat") || same_name(extension, L".cmd");
}

// Starts the process with the standard streams and `handed_on` as its only inherited handles;
// `handed_on` must be inheritable. With a `job`, the process is put in it before it runs its
// first instruction, so that everything it starts is in the job too.
Result<Process> spawn(
    const ProcessDescription& description, std::span<const HANDLE> handed_on, HANDLE job = nullptr)
{
    if (is_batch_file(description.program))
        return base::os_failure(ERROR_BAD_EXE_FORMAT, description.program);
    std::vector<std::string> arguments;
    arguments.reserve(description.arguments.size() + 1);
    arguments.push_back(base::windows::utf8_of_path(description.program));
    arguments.insert(arguments.end(), description.arguments.begin(), description.arguments.end());
    std::wstring command_line = base::windows::utf16_of(windows_command_line(arguments));
    std::wstring environment = child_environment(description);

    // Handles are inherited only through an explicit list: inheriting "every inheritable handle"
    // would hand the game whatever a library of ours (curl, the web view) left inheritable. The
    // standard streams are copied as inheritable handles for the list, since ours need not be.
    base::OwnedHandle streams[3] = {inheritable_standard_stream(STD_INPUT_HANDLE),
        inheritable_standard_stream(STD_OUTPUT_HANDLE),
        inheritable_standard_stream(STD_ERROR_HANDLE)};
    std::vector<HANDLE> inherited(handed_on.begin(), handed_on.end());
    for (const base::OwnedHandle& stream : streams) {
        if (stream.is_open())
            inherited.push_back(handle_of(stream));
    }

    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof startup;
    AttributeList attributes(1);
    bool inherits = !inherited.empty();
    if (inherits) {
        if (!attributes.is_initialised()
            || !::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                inherited.data(), inherited.size() * sizeof(HANDLE), nullptr, nullptr))
            return base::last_os_failure();
        startup.lpAttributeList = attributes.get();
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput
            = streams[0].is_open() ? base::handle_of(streams[0]) : nullptr;
        startup.StartupInfo.hStdOutput = streams[1].is_open() ? handle_of(streams[1]) : nullptr;
        startup.StartupInfo.hStdError = streams[2].is_open() ? handle_of(streams[2]) : nullptr;
    }

    PROCESS_INFORMATION started {};
    // The program is taken as the path given, never searched for and never handed to a shell.
    // Given as the application name, a file whose name has no ".exe" (the updater's temporary
    // file) is started as well: no extension is added to it.
    if (!::CreateProcessW(description.program.c_str(), command_line.data(), nullptr, nullptr,
            inherits ? TRUE : FALSE,
            CREATE_UNICODE_ENVIRONMENT | (inherits ? EXTENDED_STARTUPINFO_PRESENT : 0)
                | (job ? CREATE_SUSPENDED : 0),
            environment.data(), nullptr, &startup.StartupInfo, &started))
        return base::last_os_failure(description.program);
    base::OwnedHandle thread = base::owned(started.hThread);
    if (job) {
        // A system that cannot put the process in the job (Windows 7 refuses to nest jobs, for
        // a launcher that was itself started in one) leaves it outside; it is then ended alone.
        (void)::AssignProcessToJobObject(job, started.hProcess);
        if (::ResumeThread(base::handle_of(thread)) == static_cast<DWORD>(-1)) {
            DWORD code = ::GetLastError();
            ::TerminateProcess(started.hProcess, 1);
            ::WaitForSingleObject(started.hProcess, INFINITE);
            ::CloseHandle(started.hProcess);
            return base::os_failure(static_cast<int>(code));
        }
    }
    process_table().add(started.dwProcessId, started.hProcess);
    return Process {static_cast<long>(started.dwProcessId)};
}

// The variable that names the hand-over channel: two pipe handles, "answer:release". The
// successor writes its one byte of answer into the first and waits for the end of the second.
// A probe gets "answer:probe": it answers and ends.
constexpr const wchar_t* k_handover_variable = L"QB_HANDOVER";
constexpr std::wstring_view k_probe_word = L"probe";

// A pipe of two non-inheritable ends.
Result<std::pair<base::OwnedHandle, base::OwnedHandle>> make_pipe()
{
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (!::CreatePipe(&reading, &writing, nullptr, 0))
        return base::last_os_failure();
    return std::pair {base::owned(reading), base::owned(writing)};
}

Result<void> make_inheritable(const base::OwnedHandle& handle)
{
    if (!::SetHandleInformation(base::handle_of(handle), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return base::last_os_failure();
    return {};
}

// How a pipe's reading end stands without blocking.
enum class PipeState { empty, has_data, closed };

PipeState peek(HANDLE pipe)
{
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
        return PipeState::closed;
    return available > 0 ? PipeState::has_data : PipeState::empty;
}

std::string handle_number(const base::OwnedHandle& handle)
{
    return std::to_string(static_cast<unsigned long long>(handle.get()));
}

// A handle named in the variable, when it is one of this process's pipes other than its
// standard streams: a variable left over from somewhere else must not make the launcher write
// into one of its own files or streams.
HANDLE pipe_named(std::wstring_view text)
{
    if (text.empty() || text.size() > 18
        || !std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        return nullptr;
    unsigned long long number = 0;
    for (wchar_t c : text)
        number = number * 10 + static_cast<unsigned long long>(c - L'0');
    auto handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(number));
    DWORD flags = 0;
    if (number == 0 || !::GetHandleInformation(handle, &flags)
        || ::GetFileType(handle) != FILE_TYPE_PIPE)
        return nullptr;
    for (DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        if (handle == ::GetStdHandle(stream))
            return nullptr;
    }
    return handle;
}

// A job for a new launcher, so that ending it ends everything it started. With
// `ends_with_us`, the system also ends the job when its last handle closes, which is when this
// process ends, however it ends.
Result<base::OwnedHandle> make_job(bool ends_with_us)
{
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return base::last_os_failure();
    base::OwnedHandle held = base::owned(job);
    if (ends_with_us) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(
                job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
            return base::last_os_failure();
    }
    return held;
}

// What became of a new launcher while it was awaited.
enum class Answer {
    confirmed,
    // It answered and then ended, before the answer was read: what a probe does.
    confirmed_and_ended,
    ended,
    silent,
};

// Reads the one byte of an answer, if it has come.
bool read_answer(HANDLE answer)
{
    if (peek(answer) != PipeState::has_data)
        return false;
    char byte = 0;
    DWORD got = 0;
    return ::ReadFile(answer, &byte, 1, &got, nullptr) && got == 1;
}

// Waits for the new launcher `process` to answer on `answer` or to end, until `deadline`.
// Anonymous pipes cannot be waited on, so the pipe is looked at every few milliseconds while the
// wait on the process tells whether it has ended.
Answer await_answer(HANDLE answer, HANDLE process, std::chrono::steady_clock::time_point deadline)
{
    auto left = [&] {
        return std::max<long long>(0,
            std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now())
                .count());
    };
    for (;;) {
        PipeState state = peek(answer);
        if (state == PipeState::has_data) {
            if (read_answer(answer))
                return Answer::confirmed;
            state = PipeState::closed;
        }
        DWORD wait = state == PipeState::closed ? static_cast<DWORD>(left()) : 10;
        if (::WaitForSingleObject(process, std::min<DWORD>(wait, left())) == WAIT_OBJECT_0)
            return read_answer(answer) ? Answer::confirmed_and_ended : Answer::ended;
        if (left() == 0)
            return Answer::silent;
    }
}

// Ends the new launcher with its job, that is with everything it started, and waits until it
// has ended. The process is ended by itself too, in case the system could not put it in the
// job.
void end_with_job(HANDLE job, HANDLE process)
{
    ::TerminateJobObject(job, 1);
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
}

std::string ended_at_start(HANDLE process)
{
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    return "The new launcher ended at start with status " + std::to_string(code);
}

std::string not_started_within(std::chrono::milliseconds limit)
{
    return "The new launcher did not start within "
        + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
        + " seconds";
}

} // namespace

Result<Process> start_process(const ProcessDescription& description)
{
    return spawn(description, {});
}

Result<Successor> start_successor(
    const ProcessDescription& description, SuccessorTie tie, std::chrono::milliseconds limit)
{
    // A successor that its predecessor waits for ends with it; one that runs on its own must not
    // be ended by its predecessor's end, which comes at once, so its job is ended only here.
    base::OwnedHandle job = QB_TRY(make_job(tie == SuccessorTie::waited_for));
    // Anonymous pipes carry one way only, so the answer and the word to go on (the end of the
    // second pipe) take one each.
    auto [answer_ours, answer_theirs] = QB_TRY(make_pipe());
    auto [release_theirs, release_ours] = QB_TRY(make_pipe());
    QB_TRY(make_inheritable(answer_theirs));
    QB_TRY(make_inheritable(release_theirs));

    ProcessDescription successor = description;
    successor.set_environment.emplace_back(
        "QB_HANDOVER", handle_number(answer_theirs) + ":" + handle_number(release_theirs));
    HANDLE handed_on[] = {base::handle_of(answer_theirs), handle_of(release_theirs)};
    Process started = QB_TRY(spawn(successor, handed_on, handle_of(job)));
    // From here on only the successor holds its ends: its end (or its closing them) shows as a
    // broken pipe.
    answer_theirs.reset();
    release_theirs.reset();
    base::OwnedHandle process = process_table().take(started.id());
    kill_point("successor started");

    auto deadline = std::chrono::steady_clock::now() + limit;
    switch (await_answer(handle_of(answer_ours), base::handle_of(process), deadline)) {
    case Answer::confirmed:
        process_table().add(
            static_cast<DWORD>(started.id()), reinterpret_cast<HANDLE>(process.release()));
        return Successor(started, std::move(release_ours), std::move(job));
    // A successor that answered and is gone has nobody left to go on with the run.
    case Answer::confirmed_and_ended:
    case Answer::ended: {
        std::string text = ended_at_start(handle_of(process));
        end_with_job(handle_of(job), handle_of(process));
        return fail(text);
    }
    case Answer::silent:
        break;
    }
    end_with_job(handle_of(job), base::handle_of(process));
    return fail(not_started_within(limit));
}

Result<void> probe_successor(const ProcessDescription& description, std::chrono::milliseconds limit)
{
    // A probe never outlives this process, however this process ends.
    base::OwnedHandle job = QB_TRY(make_job(true));
    auto [answer_ours, answer_theirs] = QB_TRY(make_pipe());
    QB_TRY(make_inheritable(answer_theirs));

    ProcessDescription probe = description;
    probe.set_environment.emplace_back("QB_HANDOVER",
        handle_number(answer_theirs) + ":" + base::windows::utf8_of(std::wstring(k_probe_word)));
    HANDLE handed_on[] = {base::handle_of(answer_theirs)};
    Process started = QB_TRY(spawn(probe, handed_on, handle_of(job)));
    answer_theirs.reset();
    base::OwnedHandle process = process_table().take(started.id());
    kill_point("probe started");

    auto deadline = std::chrono::steady_clock::now() + limit;
    Answer answer = await_answer(handle_of(answer_ours), base::handle_of(process), deadline);
    std::string ended = answer == Answer::ended ? ended_at_start(handle_of(process)) : "";
    // A probe that answered ends by itself at once; ending its job as well leaves nothing of it
    // behind whatever it did after answering.
    end_with_job(handle_of(job), handle_of(process));
    switch (answer) {
    case Answer::confirmed:
    case Answer::confirmed_and_ended:
        return {};
    case Answer::ended:
        return fail(ended);
    case Answer::silent:
        break;
    }
    return fail(not_started_within(limit));
}

void confirm_start()
{
    wchar_t value[64] = {};
    DWORD length = ::GetEnvironmentVariableW(k_handover_variable, value, 64);
    if (length == 0 || length >= 64)
        return;
    ::SetEnvironmentVariableW(k_handover_variable, nullptr);
    std::wstring_view text(value, length);
    std::size_t colon = text.find(L':');
    if (colon == std::wstring_view::npos)
        return;
    bool is_probe = text.substr(colon + 1) == k_probe_word;
    HANDLE answer = pipe_named(text.substr(0, colon));
    HANDLE release = is_probe ? nullptr : pipe_named(text.substr(colon + 1));
    if (!answer || (!is_probe && (!release || answer == release)))
        return;
    base::OwnedHandle answer_end = base::owned(answer);
    base::OwnedHandle release_end = release ? base::owned(release) : base::OwnedHandle {};
    // Nothing this launcher starts later may hold the channel on.
    ::SetHandleInformation(answer, HANDLE_FLAG_INHERIT, 0);
    if (release)
        ::SetHandleInformation(release, HANDLE_FLAG_INHERIT, 0);
    char byte = 'y';
    DWORD written = 0;
    ::WriteFile(answer, &byte, 1, &written, nullptr);
    answer_end.reset();
    if (is_probe)
        exit_process(0);
    // Wait for the predecessor to let go: the end of the pipe, whatever comes before it.
    auto deadline = std::chrono::steady_clock::now() + k_successor_answer_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        PipeState state = peek(release);
        if (state == PipeState::closed)
            break;
        if (state == PipeState::has_data) {
            char ignored[16];
            DWORD got = 0;
            if (!::ReadFile(release, ignored, sizeof ignored, &got, nullptr))
                break;
            continue;
        }
        ::Sleep(10);
    }
}

void reap_process(Process process)
{
    base::OwnedHandle handle = process_table().take(process.id());
    if (handle.is_open())
        ::WaitForSingleObject(base::handle_of(handle), INFINITE);
}

Result<int> wait_for_exit(Process process)
{
    base::OwnedHandle handle = process_table().take(process.id());
    if (!handle.is_open())
        return base::os_failure(ERROR_INVALID_HANDLE);
    if (::WaitForSingleObject(base::handle_of(handle), INFINITE) == WAIT_FAILED)
        return base::last_os_failure();
    DWORD code = 0;
    if (!::GetExitCodeProcess(base::handle_of(handle), &code))
        return base::last_os_failure();
    // Windows has no signals: a crash ends a process with its exception code (0xC0000005 and
    // the like), which shows here as a negative number.
    return static_cast<int>(code);
}

void exit_process(int status)
{
    // TerminateProcess, not ExitProcess: no library's detach code runs, as with _exit on POSIX,
    // and other threads are stopped where they are instead of racing the unloading.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    ::ExitProcess(static_cast<UINT>(status));
}

Result<std::vector<std::string>> current_arguments()
{
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!split)
        return base::last_os_failure();
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(base::windows::utf8_of(split[i]));
    ::LocalFree(split);
    return arguments;
}

} // namespace qb::system
