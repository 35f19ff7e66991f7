#include "net/socket_address.h"

#include "base/ascii.h"

#include <cstddef>
#include <cstdint>

namespace qb::net {

namespace {

// A small cursor over the text; every reader either consumes what it recognises and answers
// true, or leaves the position where it was and answers false.
class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    bool at_end() const { return m_at == m_text.size(); }
    bool peek(char c) const { return m_at < m_text.size() && m_text[m_at] == c; }
    bool take(char c)
    {
        if (!peek(c))
            return false;
        ++m_at;
        return true;
    }

    // One to three decimal digits, 0 to 255, without a leading zero.
    bool ipv4_part()
    {
        std::size_t start = m_at;
        unsigned value = 0;
        while (m_at < m_text.size() && is_ascii_digit(m_text[m_at]) && m_at - start < 3) {
            value = value * 10 + static_cast<unsigned>(m_text[m_at] - '0');
            ++m_at;
        }
        std::size_t length = m_at - start;
        if (length == 0 || value > 255 || (length > 1 && m_text[start] == '0')) {
            m_at = start;
            return false;
        }
        return true;
    }

    bool ipv4()
    {
        std::size_t start = m_at;
        for (int part = 0; part < 4; ++part) {
            if ((part > 0 && !take('.')) || !ipv4_part()) {
                m_at = start;
                return false;
            }
        }
        return true;
    }

    // One to four hex digits.
    bool group()
    {
        std::size_t start = m_at;
        while (m_at < m_text.size() && is_ascii_hex_digit(m_text[m_at]) && m_at - start < 4)
            ++m_at;
        return m_at > start;
    }

    // Up to `limit` groups separated by single colons, the last two of which may be an IPv4
    // address, which ends the run. Counts the 16-bit groups read; a trailing colon is left
    // unread.
    std::size_t groups(std::size_t limit, bool& ended_in_ipv4)
    {
        std::size_t count = 0;
        ended_in_ipv4 = false;
        while (count < limit) {
            std::size_t before = m_at;
            if (count > 0 && !take(':'))
                break;
            // An IPv4 tail fills two groups, so it only fits with room for both.
            if (count + 2 <= limit && ipv4()) {
                count += 2;
                ended_in_ipv4 = true;
                break;
            }
            if (!group()) {
                m_at = before;
                break;
            }
            ++count;
        }
        return count;
    }

    bool ipv6()
    {
        std::size_t start = m_at;
        bool ipv4_tail = false;
        std::size_t head = groups(8, ipv4_tail);
        if (head == 8)
            return true;
        // Fewer than eight groups need "::", which stands for at least one zero group, and an
        // IPv4 address can only stand at the very end.
        if (ipv4_tail || !take(':') || !take(':')) {
            m_at = start;
            return false;
        }
        groups(7 - head, ipv4_tail);
        return true;
    }

    // One or more decimal digits with a value up to 65535.
    bool port()
    {
        std::size_t start = m_at;
        std::uint32_t value = 0;
        while (m_at < m_text.size() && is_ascii_digit(m_text[m_at])) {
            value = value * 10 + static_cast<std::uint32_t>(m_text[m_at] - '0');
            if (value > 65535) {
                m_at = start;
                return false;
            }
            ++m_at;
        }
        return m_at > start;
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

bool is_socket_address(std::string_view text)
{
    Reader v4(text);
    if (v4.ipv4() && v4.take(':') && v4.port() && v4.at_end())
        return true;
    Reader v6(text);
    return v6.take('[') && v6.ipv6() && v6.take(']') && v6.take(':') && v6.port() && v6.at_end();
}

} // namespace qb::net
