#pragma once

// The Windows form of the child process support that child.h describes. A child is created
// with CreateProcessW from a command line quoted by the CommandLineToArgvW rules and a UTF-16
// environment block; it inherits nothing but the standard streams it is given. Its output comes
// back through pipes, and at the time limit it is ended with TerminateProcess. Windows has no
// reparenting of orphans, so the counterpart of the Linux subreaper is a job object: every child
// started while an OrphanAdoption lives is put in its job, the processes those children start
// join it by themselves, and closing the job ends whatever still runs in it.

#include "base/handle_win.h"
#include "base/os_error.h"
#include "base/wide_text_win.h"
#include "child_common.h"
#include "system/command_line.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <windows.h>

// The tool help declarations need the base declarations before them.
#include <tlhelp32.h>

namespace qb::test {

// A process id as the system gives it.
using ChildId = long;

namespace windows_child {

using base::handle_of;
using base::owned;
using base::OwnedHandle;
using base::windows::path_of_utf8;
using base::windows::utf16_of;
using base::windows::utf8_of;

// A handle from a call that fails with a null one (OpenProcess and the like); OwnedHandle's
// "none" is INVALID_HANDLE_VALUE.
inline OwnedHandle held(HANDLE handle)
{
    return handle ? owned(handle) : OwnedHandle {};
}

// The status of a child ended at the time limit: the one a POSIX child killed by SIGKILL shows,
// so that a test reads both the same way.
constexpr UINT k_ended_at_limit_status = 128 + 9;

// Windows compares variable names without regard to case, in the ordinal way.
inline int compare_names(std::wstring_view a, std::wstring_view b)
{
    return ::CompareStringOrdinal(
        a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

// The name of one "NAME=value" entry. The hidden entries of the current folders per drive
// ("=C:=C:\games") begin with "=", which belongs to their name.
inline std::wstring_view entry_name(std::wstring_view entry)
{
    return entry.substr(0, entry.find(L'=', 1));
}

// The entries of this process's environment block.
inline std::vector<std::wstring> own_entries()
{
    std::vector<std::wstring> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1)
            entries.emplace_back(entry);
        ::FreeEnvironmentStringsW(block);
    }
    return entries;
}

// The block CreateProcessW takes: the entries sorted by name without regard to case, as
// Windows keeps them, each closed by a null and the whole closed by an empty entry.
inline std::wstring environment_block(const std::map<std::string, std::string>& environment)
{
    std::vector<std::wstring> entries;
    for (const auto& [name, value] : environment)
        entries.push_back(utf16_of(name) + L"=" + utf16_of(value));
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return compare_names(entry_name(a), entry_name(b)) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    if (entries.empty())
        block += L'\0';
    block += L'\0';
    return block;
}

// The job of the OrphanAdoption that lives, or none.
inline HANDLE& adoption_job()
{
    static HANDLE job = nullptr;
    return job;
}

// The handles of the children started in the background, until they are waited for: only an
// open handle keeps a process id from being given to another process.
inline std::map<ChildId, OwnedHandle>& background_children()
{
    static std::map<ChildId, OwnedHandle> children;
    return children;
}

inline OwnedHandle inheritable_null_device()
{
    SECURITY_ATTRIBUTES inheritable {sizeof inheritable, nullptr, TRUE};
    return owned(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
        &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct Started {
    OwnedHandle process;
    ChildId id = -1;
    std::string error;
};

// Creates the process with the given inheritable handles as its standard streams and its only
// inherited handles. It is put in the adoption's job, when there is one, before it runs.
inline Started start(const std::vector<std::string>& argv,
    const std::map<std::string, std::string>& environment, const std::string& folder, HANDLE input,
    HANDLE output, HANDLE error)
{
    Started started;
    std::wstring command_line = utf16_of(system::windows_command_line(argv));
    std::wstring block = environment_block(environment);
    std::filesystem::path program = path_of_utf8(argv.at(0));
    std::filesystem::path directory = path_of_utf8(folder);

    std::vector<HANDLE> inherited;
    for (HANDLE handle : {input, output, error}) {
        if (handle && handle != INVALID_HANDLE_VALUE
            && std::find(inherited.begin(), inherited.end(), handle) == inherited.end())
            inherited.push_back(handle);
    }
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        started.error = base::last_os_error_text();
        return started;
    }
    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION created {};
    bool ok = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                  inherited.data(), inherited.size() * sizeof(HANDLE), nullptr, nullptr)
        && ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
            CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
            block.data(), folder.empty() ? nullptr : directory.c_str(), &startup.StartupInfo,
            &created);
    DWORD failure = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    if (!ok) {
        started.error = base::os_error_text(static_cast<int>(failure));
        return started;
    }
    // Suspended until it is in the job, so that nothing it starts can escape the job.
    if (adoption_job())
        ::AssignProcessToJobObject(adoption_job(), created.hProcess);
    ::ResumeThread(created.hThread);
    ::CloseHandle(created.hThread);
    started.process = owned(created.hProcess);
    started.id = static_cast<ChildId>(created.dwProcessId);
    return started;
}

inline int exit_status(HANDLE process)
{
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code))
        return -1;
    return static_cast<int>(code);
}

// The ids of the processes in the job.
inline std::vector<ChildId> processes_in(HANDLE job)
{
    std::vector<ChildId> found;
    if (!job)
        return found;
    // Room for more processes than a test ever leaves behind.
    constexpr DWORD k_room = 256;
    std::vector<char> storage(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + k_room * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
    list->NumberOfAssignedProcesses = k_room;
    if (!::QueryInformationJobObject(
            job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(storage.size()), nullptr))
        return found;
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i)
        found.push_back(static_cast<ChildId>(list->ProcessIdList[i]));
    return found;
}

// The running processes whose parent is this process.
inline std::vector<ChildId> direct_children()
{
    std::vector<ChildId> found;
    OwnedHandle snapshot = owned(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.is_open())
        return found;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    for (bool more = ::Process32FirstW(handle_of(snapshot), &entry); more;
         more = ::Process32NextW(handle_of(snapshot), &entry)) {
        if (entry.th32ParentProcessID == ::GetCurrentProcessId())
            found.push_back(static_cast<ChildId>(entry.th32ProcessID));
    }
    return found;
}

} // namespace windows_child

// The test's own environment without the launcher's variables and without a display, with
// `changes` applied on top. Names are compared without regard to case, as Windows does.
inline std::map<std::string, std::string> clean_environment(
    std::map<std::string, std::string> changes = {})
{
    using namespace windows_child;
    auto is_named = [](std::wstring_view name, std::wstring_view other) {
        return compare_names(name, other) == CSTR_EQUAL;
    };
    std::map<std::string, std::string> variables;
    for (const std::wstring& entry : own_entries()) {
        std::wstring_view name = entry_name(entry);
        if (name.size() == entry.size())
            continue;
        if ((name.size() >= 3 && is_named(name.substr(0, 3), L"QB_")) || is_named(name, L"DISPLAY")
            || is_named(name, L"WAYLAND_DISPLAY"))
            continue;
        variables[utf8_of(name)] = utf8_of(std::wstring_view(entry).substr(name.size() + 1));
    }
    for (auto& [name, value] : changes) {
        std::wstring wide = utf16_of(name);
        std::erase_if(
            variables, [&](const auto& item) { return is_named(utf16_of(item.first), wide); });
        variables[name] = value;
    }
    return variables;
}

inline ChildResult run_child(const std::vector<std::string>& argv,
    const std::map<std::string, std::string>& environment,
    std::chrono::milliseconds limit = std::chrono::seconds(30), const std::string& folder = {})
{
    using namespace windows_child;
    ChildResult result;
    SECURITY_ATTRIBUTES inheritable {sizeof inheritable, nullptr, TRUE};
    HANDLE ends[4] = {};
    if (!::CreatePipe(&ends[0], &ends[1], &inheritable, 0))
        return result;
    if (!::CreatePipe(&ends[2], &ends[3], &inheritable, 0)) {
        ::CloseHandle(ends[0]);
        ::CloseHandle(ends[1]);
        return result;
    }
    OwnedHandle readers[2] = {owned(ends[0]), owned(ends[2])};
    OwnedHandle out_writer = owned(ends[1]);
    OwnedHandle err_writer = owned(ends[3]);
    for (const OwnedHandle& reader : readers)
        ::SetHandleInformation(handle_of(reader), HANDLE_FLAG_INHERIT, 0);
    OwnedHandle input = inheritable_null_device();
    Started child = start(
        argv, environment, folder, handle_of(input), handle_of(out_writer), handle_of(err_writer));
    // Only the child holds the writing ends now, so their end shows as a broken pipe.
    out_writer.reset();
    err_writer.reset();
    input.reset();
    if (!child.process.is_open()) {
        result.err = "spawn failed: " + child.error;
        return result;
    }

    // Anonymous pipes cannot be waited on, so they are looked at every few milliseconds.
    std::string* sinks[2] = {&result.out, &result.err};
    bool open[2] = {true, true};
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (open[0] || open[1]) {
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            ::TerminateProcess(handle_of(child.process), k_ended_at_limit_status);
            break;
        }
        bool got_any = false;
        for (int i = 0; i < 2; ++i) {
            if (!open[i])
                continue;
            DWORD available = 0;
            if (!::PeekNamedPipe(handle_of(readers[i]), nullptr, 0, nullptr, &available, nullptr)) {
                open[i] = false;
                continue;
            }
            if (available == 0)
                continue;
            char buffer[4096];
            DWORD got = 0;
            if (!::ReadFile(handle_of(readers[i]), buffer,
                    std::min<DWORD>(available, sizeof buffer), &got, nullptr)
                || got == 0) {
                open[i] = false;
                continue;
            }
            sinks[i]->append(buffer, got);
            got_any = true;
        }
        if (!got_any)
            ::Sleep(5);
    }
    ::WaitForSingleObject(handle_of(child.process), INFINITE);
    result.status = exit_status(handle_of(child.process));
    return result;
}

// Starts a program in the background with its standard output and error appended to the file
// `output`. A file rather than a pipe: a process that the program starts and leaves running
// inherits the streams, and would keep a pipe's reader waiting for as long as it runs. Yields
// the process id, or -1 when the program could not be started.
inline ChildId start_child(const std::vector<std::string>& argv,
    const std::map<std::string, std::string>& environment, const std::string& output,
    const std::string& folder = {})
{
    using namespace windows_child;
    SECURITY_ATTRIBUTES inheritable {sizeof inheritable, nullptr, TRUE};
    OwnedHandle file = owned(::CreateFileW(path_of_utf8(output).c_str(), FILE_APPEND_DATA,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open())
        return -1;
    OwnedHandle input = inheritable_null_device();
    Started child
        = start(argv, environment, folder, handle_of(input), handle_of(file), handle_of(file));
    if (!child.process.is_open())
        return -1;
    background_children()[child.id] = std::move(child.process);
    return child.id;
}

// Waits up to `limit` for the child `id` to end and yields its exit status. At the limit the
// child is ended and released, and the answer is std::nullopt.
inline std::optional<int> wait_child(ChildId id, std::chrono::milliseconds limit)
{
    using namespace windows_child;
    OwnedHandle process;
    auto found = background_children().find(id);
    if (found != background_children().end()) {
        process = std::move(found->second);
        background_children().erase(found);
    } else {
        process = held(
            ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                FALSE, static_cast<DWORD>(id)));
    }
    if (!process.is_open())
        return std::nullopt;
    if (::WaitForSingleObject(handle_of(process), static_cast<DWORD>(limit.count()))
        == WAIT_OBJECT_0)
        return exit_status(handle_of(process));
    ::TerminateProcess(handle_of(process), k_ended_at_limit_status);
    ::WaitForSingleObject(handle_of(process), INFINITE);
    return std::nullopt;
}

// While it lives, every child started through run_child or start_child is put in its job, and
// so is every process those children start, even after their parent has ended. So a test can
// find, wait for and end a process that a program it started leaves running, such as a
// launcher's successor. When it goes, every process in the job is ended; the job is made to
// end them when it closes as well, so not even a test that crashes leaves them running.
class OrphanAdoption {
public:
    OrphanAdoption()
    {
        HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
        if (!job)
            return;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(
                job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            ::CloseHandle(job);
            return;
        }
        m_job = windows_child::owned(job);
        windows_child::adoption_job() = job;
    }
    ~OrphanAdoption()
    {
        end_every_child();
        windows_child::adoption_job() = nullptr;
    }
    OrphanAdoption(const OrphanAdoption&) = delete;
    OrphanAdoption& operator=(const OrphanAdoption&) = delete;

    bool adopting() const { return m_job.is_open(); }

    // The running processes of the adoption's job and the running children of this process.
    static std::vector<ChildId> children()
    {
        std::vector<ChildId> found = windows_child::processes_in(windows_child::adoption_job());
        for (ChildId id : windows_child::direct_children()) {
            if (std::find(found.begin(), found.end(), id) == found.end())
                found.push_back(id);
        }
        return found;
    }

    // Those of children() that run the executable file at `program`.
    static std::vector<ChildId> children_running(const std::filesystem::path& program)
    {
        std::vector<ChildId> found;
        for (ChildId id : children()) {
            windows_child::OwnedHandle process = windows_child::held(
                ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id)));
            if (!process.is_open())
                continue;
            wchar_t image[MAX_PATH * 4];
            DWORD length = MAX_PATH * 4;
            if (!::QueryFullProcessImageNameW(windows_child::handle_of(process), 0, image, &length))
                continue;
            std::error_code error;
            if (std::filesystem::equivalent(std::filesystem::path(image), program, error))
                found.push_back(id);
        }
        return found;
    }

    // Ends every process of the job and every running child of this process, again while
    // ending ones leave others behind, for a bounded number of rounds.
    static void end_every_child()
    {
        for (int round = 0; round < 50; ++round) {
            std::vector<ChildId> left = children();
            if (left.empty())
                return;
            if (HANDLE job = windows_child::adoption_job())
                ::TerminateJobObject(job, windows_child::k_ended_at_limit_status);
            for (ChildId id : left) {
                windows_child::background_children().erase(id);
                windows_child::OwnedHandle process = windows_child::held(
                    ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id)));
                if (!process.is_open())
                    continue;
                ::TerminateProcess(
                    windows_child::handle_of(process), windows_child::k_ended_at_limit_status);
                ::WaitForSingleObject(windows_child::handle_of(process), 5000);
            }
        }
    }

private:
    windows_child::OwnedHandle m_job;
};

// How a process given by its id stands: running, ended but still held open by some handle (the
// counterpart of a zombie: its id cannot be given to another process yet), or gone entirely.
// A gone process's id may be given to a new process at once, so a test asks about an id only
// while it has reason to think the process is there.
inline ProcessState process_state(long id)
{
    using namespace windows_child;
    OwnedHandle process = held(::OpenProcess(
        SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id)));
    if (!process.is_open())
        return ProcessState::gone;
    return ::WaitForSingleObject(handle_of(process), 0) == WAIT_OBJECT_0 ? ProcessState::ended
                                                                         : ProcessState::running;
}

inline void set_variable(const std::string& name, const std::string& value)
{
    using namespace windows_child;
    ::SetEnvironmentVariableW(utf16_of(name).c_str(), utf16_of(value).c_str());
}

inline void remove_variable(const std::string& name)
{
    ::SetEnvironmentVariableW(windows_child::utf16_of(name).c_str(), nullptr);
}

// The names of this process's environment variables, as often as each occurs; the hidden
// entries of the current folders per drive ("=C:") among them.
inline std::multiset<std::string> variable_names()
{
    std::multiset<std::string> names;
    for (const std::wstring& entry : windows_child::own_entries())
        names.insert(windows_child::utf8_of(windows_child::entry_name(entry)));
    return names;
}

// A file held open by this process, without sharing, through a handle that a started program
// would inherit unless the starter keeps it from the program.
class InheritableFile {
public:
    explicit InheritableFile(const std::filesystem::path& path)
    {
        SECURITY_ATTRIBUTES inheritable {sizeof inheritable, nullptr, TRUE};
        m_handle = windows_child::owned(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
            &inheritable, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    bool is_open() const { return m_handle.is_open(); }
    void close() { m_handle.reset(); }

private:
    windows_child::OwnedHandle m_handle;
};

} // namespace qb::test
