#include "base/message_inserts.h"

#include <vector>

namespace qb::base {

namespace {

// While the template is tidied, each insert stands as one marker character. The message's own
// control characters become spaces first, so these never come from the message, and values are
// put in only at the very end, so they never come from a value either.
constexpr char k_missing = '\x01';
constexpr char k_filled = '\x02';

constexpr std::string_view k_closing_punctuation = ".,;:!?)";

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_control(char c)
{
    return (c >= '\0' && c < ' ') || c == '\x7f';
}

// The length of a printf conversion ("s", "hs", "08lx") at the start of `text`, which follows a
// "%"; 0 when there is none.
std::size_t printf_conversion_length(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && std::string_view("-+#0").find(text[at]) != std::string_view::npos)
        ++at;
    while (at < text.size() && is_digit(text[at]))
        ++at;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && is_digit(text[at]))
            ++at;
    }
    for (std::string_view modifier : {"I64", "I32", "hh", "ll", "h", "l", "w", "z", "I"}) {
        if (text.substr(at).starts_with(modifier)) {
            at += modifier.size();
            break;
        }
    }
    if (at < text.size()
        && std::string_view("diouxXcCsSpeEfgGZ").find(text[at]) != std::string_view::npos)
        return at + 1;
    return 0;
}

// Words that only lead up to what follows them, and are left out with an insert that ends a
// clause.
bool is_lead_word(std::string_view word)
{
    constexpr std::string_view words[] = {"a", "an", "the", "for", "in", "into", "of", "from", "to",
        "at", "on", "by", "with", "under"};
    for (std::string_view lead : words) {
        if (word.size() == lead.size()) {
            bool same = true;
            for (std::size_t i = 0; i < word.size(); ++i) {
                char c = word[i];
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
                same = same && c == lead[i];
            }
            if (same)
                return true;
        }
    }
    return false;
}

// The template with markers for its inserts and its escapes resolved; `order` gets the value
// index of each filled marker, in the order of the markers.
std::string parse(
    std::string_view message, std::span<const std::string> values, std::vector<std::size_t>& order)
{
    std::string out;
    for (std::size_t at = 0; at < message.size();) {
        char c = message[at];
        if (c != '%') {
            out += is_control(c) ? ' ' : c;
            ++at;
            continue;
        }
        std::string_view rest = message.substr(at + 1);
        if (rest.empty())
            break;
        if (rest[0] >= '1' && rest[0] <= '9') {
            std::size_t digits = rest.size() > 1 && is_digit(rest[1]) ? 2 : 1;
            std::size_t number
                = digits == 2 ? (rest[0] - '0') * 10 + (rest[1] - '0') : rest[0] - '0';
            at += 1 + digits;
            if (at < message.size() && message[at] == '!') {
                std::size_t close = message.find('!', at + 1);
                if (close != std::string_view::npos)
                    at = close + 1;
            }
            if (number <= values.size() && !values[number - 1].empty()) {
                out += k_filled;
                order.push_back(number - 1);
            } else {
                out += k_missing;
            }
            continue;
        }
        // "%08lx" is a printf conversion; a "%0" that begins none ends the message.
        if (std::size_t length = printf_conversion_length(rest); length > 0) {
            out += k_missing;
            at += 1 + length;
            continue;
        }
        if (rest[0] == '0')
            break;
        if (rest[0] == 'n' || rest[0] == 'r' || rest[0] == 't')
            out += ' ';
        else
            out += is_control(rest[0]) ? ' ' : rest[0];
        at += 2;
    }
    return out;
}

// Leaves out the insert without a value at `at`, with what only served it.
void leave_out(std::string& text, std::size_t at)
{
    // A parenthesis that holds it says something about the missing value alone ("(Volume
    // Serial Number: %3)"), unless it also holds a value that was given.
    std::size_t open = text.rfind('(', at);
    std::size_t close = text.find(')', at);
    if (open != std::string::npos && close != std::string::npos && text.find(')', open) > at
        && text.find('(', at) > close
        && text.substr(open, close - open).find(k_filled) == std::string::npos) {
        text.erase(open, close - open + 1);
        if (open > 0 && text[open - 1] == ' ')
            text.erase(open - 1, 1);
        return;
    }

    if (at > 0 && at + 1 < text.size() && text[at - 1] == text[at + 1]
        && (text[at - 1] == '"' || text[at - 1] == '\'')) {
        text.erase(at + 1, 1);
        text.erase(at - 1, 1);
        --at;
    }
    if (at >= 2 && text[at - 2] == '0' && (text[at - 1] == 'x' || text[at - 1] == 'X')) {
        text.erase(at - 2, 2);
        at -= 2;
    }

    std::size_t after = at + 1;
    bool ends_clause
        = after == text.size() || k_closing_punctuation.find(text[after]) != std::string::npos;
    std::size_t before = at;
    while (before > 0 && text[before - 1] == ' ')
        --before;
    bool begins_sentence
        = before == 0 || std::string_view(".!?}").find(text[before - 1]) != std::string_view::npos;

    if (begins_sentence && !ends_clause) {
        text.replace(at, 1, "It");
        return;
    }
    std::size_t start = at;
    if (ends_clause) {
        // "for the %1." loses "for the" as well.
        for (;;) {
            std::size_t word_end = start;
            while (word_end > 0 && text[word_end - 1] == ' ')
                --word_end;
            std::size_t word_start = word_end;
            while (word_start > 0 && is_letter(text[word_start - 1]))
                --word_start;
            if (word_start == word_end || (word_start > 0 && text[word_start - 1] != ' ')
                || !is_lead_word(std::string_view(text).substr(word_start, word_end - word_start)))
                break;
            start = word_start;
        }
    }
    text.erase(start, after - start);
}

// One space between words, none at the ends, after an opening or before a closing mark.
std::string tidy(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == ' ') {
            if (!out.empty() && out.back() != ' ' && out.back() != '(')
                out += ' ';
            continue;
        }
        if (k_closing_punctuation.find(c) != std::string_view::npos && !out.empty()
            && out.back() == ' ')
            out.pop_back();
        out += c;
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

} // namespace

std::string fill_message_inserts(std::string_view message, std::span<const std::string> values)
{
    std::vector<std::size_t> order;
    std::string text = parse(message, values, order);
    for (std::size_t at; (at = text.find(k_missing)) != std::string::npos;)
        leave_out(text, at);
    text = tidy(text);

    std::string filled;
    std::size_t next = 0;
    for (char c : text) {
        if (c == k_filled)
            filled += values[order[next++]];
        else
            filled += c;
    }
    return filled;
}

} // namespace qb::base
