#include "app/terminal_progress.h"

#include "system/standard_streams.h"

#include <chrono>

namespace qb::app {

std::string fit_to_columns(std::string_view text, std::optional<std::size_t> columns)
{
    if (!columns)
        return std::string(text);
    // One column stays free: a line that fills the last one puts some terminals' cursor on
    // the next row.
    std::size_t room = *columns > 1 ? *columns - 1 : 0;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A character starts at every byte that is not a UTF-8 continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (characters == room)
                return std::string(text.substr(0, i));
            ++characters;
        }
    }
    return std::string(text);
}

TerminalProgress::TerminalProgress()
{
    if (!system::standard_error_is_terminal())
        return;
    m_meter.emplace([] { return std::chrono::steady_clock::now(); },
        [this](const update::ProgressEvent& event) {
            system::redraw_standard_error_line(
                fit_to_columns(update::progress_text(event), system::standard_error_columns()));
            m_drawn = true;
        });
}

TerminalProgress::~TerminalProgress()
{
    if (m_drawn)
        system::redraw_standard_error_line("");
}

update::ProgressSink TerminalProgress::sink()
{
    if (!m_meter)
        return {};
    return [this](const update::Progress& progress) { m_meter->report(progress); };
}

} // namespace qb::app
