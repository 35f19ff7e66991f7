#include "system/log.h"

#include "base/files.h"
#include "base/utf8.h"
#include "system/file_lock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>
#include <vector>

namespace qb::system {

namespace {

constexpr std::string_view k_cut_mark = " [cut]";

// Where an address written in running text ends: at a blank or a quote. Other control
// characters belong to it, so that one cannot hide a query behind them.
bool ends_address(char c)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '"':
    case '\'':
    case '<':
    case '>':
        return true;
    default:
        return false;
    }
}

// Appends the address part that begins at `at` (just after "://") without its user information,
// query and fragment, and yields where the address ends.
std::size_t append_address(std::string& out, std::string_view text, std::size_t at)
{
    // An address within this one ("https://archive.example/https://user@host/") is one of its
    // own, which the caller takes on from its "://".
    std::size_t nested = std::min(text.find("://", at), text.size());
    std::size_t authority_end = at;
    while (authority_end < nested && !ends_address(text[authority_end])
        && text[authority_end] != '/' && text[authority_end] != '?' && text[authority_end] != '#')
        ++authority_end;
    std::string_view authority = text.substr(at, authority_end - at);
    std::size_t user_end = authority.rfind('@');
    if (user_end != std::string_view::npos)
        authority.remove_prefix(user_end + 1);
    out += authority;

    std::size_t path_end = authority_end;
    while (path_end < nested && !ends_address(text[path_end]) && text[path_end] != '?'
        && text[path_end] != '#')
        ++path_end;
    out += text.substr(authority_end, path_end - authority_end);
    if (path_end == nested)
        return nested;

    std::size_t end = path_end;
    while (end < text.size() && !ends_address(text[end]))
        ++end;
    // An address in parentheses, as the HTTP client's texts write one, keeps its closing one.
    if (end > path_end && text[end - 1] == ')')
        out += ')';
    return end;
}

std::string without_address_secrets(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (;;) {
        std::size_t mark = text.find("://", at);
        if (mark == std::string_view::npos) {
            out += text.substr(at);
            return out;
        }
        out += text.substr(at, mark + 3 - at);
        at = append_address(out, text, mark + 3);
    }
}

void append_hex_escape(std::string& out, char prefix, unsigned value, int digits)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, digits == 2 ? "\\%c%02X" : "\\%c%04X", prefix, value);
    out += escape;
}

// The code point of the valid UTF-8 sequence of `length` bytes at `text[at]`.
std::uint32_t code_point_at(std::string_view text, std::size_t at, std::size_t length)
{
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + i]));
    };
    switch (length) {
    case 2:
        return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
        return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
        return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6)
            | (byte(3) & 0x3F);
    }
}

// One character of `text` at `at` as the log writes it; yields how many bytes it took.
std::size_t escape_one(std::string& piece, std::string_view text, std::size_t at)
{
    char c = text[at];
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
        switch (c) {
        case '\\':
            piece = "\\\\";
            break;
        case '\n':
            piece = "\\n";
            break;
        case '\r':
            piece = "\\r";
            break;
        case '\t':
            piece = "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F)
                append_hex_escape(piece, 'x', byte, 2);
            else
                piece = c;
        }
        return 1;
    }
    std::size_t length = utf8::sequence_length(text, at);
    if (length == 0) {
        append_hex_escape(piece, 'x', byte, 2);
        return 1;
    }
    std::uint32_t code_point = code_point_at(text, at, length);
    // The C1 controls include a one-character form of the terminal's control sequence
    // introducer; the two separators end a line for some readers.
    if ((code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x2028 || code_point == 0x2029)
        append_hex_escape(piece, 'u', code_point, 4);
    else
        piece = text.substr(at, length);
    return length;
}

std::filesystem::path older_file(const std::filesystem::path& path, int number)
{
    std::filesystem::path older = path;
    older += "." + std::to_string(number);
    return older;
}

// The process's log. Never destroyed: threads that are still running when the process ends may
// be writing to it, and the process ends without destructors after a hand-over anyway.
std::atomic<Log*> g_process_log {nullptr};
std::mutex g_opening;

// Every process log opened so far, kept for the same reason: one that is replaced or closed
// stays alive, closed, for a thread that may still be writing to it.
std::vector<std::unique_ptr<Log>>& opened_logs()
{
    static auto* logs = new std::vector<std::unique_ptr<Log>>();
    return *logs;
}

} // namespace

std::string log_text(std::string_view event)
{
    std::string scrubbed = without_address_secrets(event);
    std::string_view text = scrubbed;
    std::string out;
    out.reserve(text.size());
    std::string piece;
    for (std::size_t at = 0; at < text.size();) {
        piece.clear();
        at += escape_one(piece, text, at);
        if (out.size() + piece.size() > k_longest_log_event) {
            out += k_cut_mark;
            break;
        }
        out += piece;
    }
    return out;
}

std::string address_for_log(std::string_view address)
{
    address = address.substr(0, address.find_first_of("?#"));
    std::size_t scheme_end = address.find("://");
    std::size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    std::size_t authority_end = address.find('/', authority_start);
    std::string_view authority = address.substr(authority_start,
        authority_end == std::string_view::npos ? std::string_view::npos
                                                : authority_end - authority_start);
    std::size_t user_end = authority.rfind('@');
    if (user_end == std::string_view::npos)
        return std::string(address);
    return std::string(address.substr(0, authority_start))
        + std::string(address.substr(authority_start + user_end + 1));
}

std::string log_time(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    auto milliseconds_since = floor<milliseconds>(time);
    auto day = floor<days>(milliseconds_since);
    year_month_day date {day};
    hh_mm_ss clock {milliseconds_since - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
        static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
        static_cast<int>(clock.subseconds().count()));
    return text;
}

Log::Log(std::filesystem::path folder, std::string mode, std::uint64_t rotation_size)
    : m_folder(std::move(folder))
    , m_path(m_folder / k_log_file_name)
    , m_mode(std::move(mode))
    , m_rotation_size(rotation_size)
{
    // A folder that cannot be made shows as a file that cannot be opened.
    std::error_code ignored;
    std::filesystem::create_directories(m_folder, ignored);
    m_file = LogFile::open(m_path);
}

bool Log::is_open() const
{
    return m_file.is_open();
}

void Log::write(std::string_view event)
{
    std::string line = log_time(std::chrono::system_clock::now()) + ' '
        + std::to_string(current_process_id()) + ' ' + m_mode + ' ' + log_text(event) + '\n';
    std::lock_guard guard(m_mutex);
    if (!m_file.is_open())
        return;
    // Another launcher has rotated the file since the last line: this one belongs in the new
    // file. When that cannot be opened, the old one still takes the line.
    if (!m_file.is_at(m_path)) {
        LogFile current = LogFile::open(m_path);
        if (current.is_open())
            m_file = std::move(current);
    }
    rotate_for(line.size());
    (void)m_file.append(line);
}

void Log::close()
{
    std::lock_guard guard(m_mutex);
    m_file = LogFile();
}

void Log::rotate_for(std::uint64_t incoming)
{
    if (m_file.size() + incoming < m_rotation_size)
        return;
    // Only one launcher rotates at a time; one that finds the lock taken leaves the rotation to
    // its holder and writes on, rather than wait.
    auto lock = FileLock::try_lock(m_folder / k_log_lock_name);
    if (!lock || !*lock)
        return;
    if (!m_file.is_at(m_path)) {
        LogFile current = LogFile::open(m_path);
        if (!current.is_open())
            return;
        m_file = std::move(current);
        if (m_file.size() + incoming < m_rotation_size)
            return;
    }
    // Oldest first, so that each file moves up one place and only the oldest is dropped. A file
    // that is there but cannot be moved (another program holds it without delete sharing) ends
    // the rotation, rather than let the next move replace it.
    for (int number = k_log_older_files; number >= 1; --number) {
        std::filesystem::path from = number == 1 ? m_path : older_file(m_path, number - 1);
        std::error_code error;
        if (!std::filesystem::exists(from, error))
            continue;
        if (!base::rename_replacing(from, older_file(m_path, number)))
            return;
    }
    LogFile fresh = LogFile::open(m_path);
    if (fresh.is_open())
        m_file = std::move(fresh);
}

void open_process_log(const std::filesystem::path& folder, std::string_view mode)
{
    std::lock_guard guard(g_opening);
    auto& logs = opened_logs();
    if (!logs.empty())
        logs.back()->close();
    logs.push_back(std::make_unique<Log>(folder, std::string(mode)));
    g_process_log.store(logs.back().get(), std::memory_order_release);
}

void close_process_log()
{
    std::lock_guard guard(g_opening);
    g_process_log.store(nullptr, std::memory_order_release);
    if (!opened_logs().empty())
        opened_logs().back()->close();
}

void log_event(std::string_view event)
{
    if (Log* log = g_process_log.load(std::memory_order_acquire))
        log->write(event);
}

int log_end(int status)
{
    log_event("end with status " + std::to_string(status));
    return status;
}

} // namespace qb::system
