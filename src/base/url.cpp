#include "base/url.h"

#include "base/ascii.h"
#include "base/utf8.h"

#include <array>
#include <cstdlib>
#include <idn2.h>
#include <memory>
#include <vector>

namespace qb::url {

namespace {

Error invalid()
{
    return fail("Invalid URL");
}

bool starts_with_ci(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// U+0000, tab, LF, CR, space, # / : < > ? @ [ \ ] ^ |
bool is_forbidden_host_code_point(char c)
{
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// The forbidden host code points plus the C0 controls, "%" and U+007F. Only ever asked about
// ASCII text, so the byte test is exact.
bool is_forbidden_domain_code_point(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// The standard's C0 control percent-encode set: C0 controls and everything above U+007E. Each
// byte of a non-ASCII character's UTF-8 form is encoded, which is what the standard's
// "UTF-8 percent-encode" does, because the text was made valid UTF-8 beforehand.
std::string percent_encode_c0(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1])
            && is_ascii_hex_digit(text[i + 2])) {
            out += static_cast<char>(
                hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// IPv4

// Larger values are all equally invalid, so the value saturates instead of wrapping; this keeps
// "0x100000000000000000001" from turning into a small number.
constexpr std::uint64_t k_saturated = std::uint64_t(1) << 40;

std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = static_cast<unsigned>(hex_digit_value(c));
        else if ((radix == 10 && is_ascii_digit(c)) || (radix == 8 && c >= '0' && c <= '7'))
            digit = static_cast<unsigned>(c - '0');
        else
            return std::nullopt;
        value = value * radix + digit;
        if (value > k_saturated)
            value = k_saturated;
    }
    return value;
}

// A domain whose last label (ignoring one trailing dot) is a number must be an IPv4 address:
// "foo.0x10" and "1.2.3.09" are not domains.
bool ends_in_a_number(std::string_view domain)
{
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last)
            all_digits = all_digits && is_ascii_digit(c);
        if (all_digits)
            return true;
    }
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input)
{
    auto parts = split(input, '.');
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return invalid();
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return invalid();
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return invalid();
    }
    std::uint64_t limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return invalid();
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));

    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0)
            out += '.';
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// IPv6

Result<std::string> parse_ipv6(std::string_view input)
{
    std::array<std::uint16_t, 8> address {};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t at = 0;
    auto c = [&]() -> char { return at < input.size() ? input[at] : '\0'; };
    auto eof = [&] { return at >= input.size(); };

    if (c() == ':') {
        if (at + 1 >= input.size() || input[at + 1] != ':')
            return invalid();
        at += 2;
        ++piece;
        compress = piece;
    }
    while (!eof()) {
        if (piece == 8)
            return invalid();
        if (c() == ':') {
            if (compress)
                return invalid();
            ++at;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && !eof() && is_ascii_hex_digit(c())) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(c()));
            ++at;
            ++length;
        }
        if (!eof() && c() == '.') {
            if (length == 0)
                return invalid();
            at -= length;
            if (piece > 6)
                return invalid();
            int numbers_seen = 0;
            while (!eof()) {
                std::optional<unsigned> part;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4)
                        ++at;
                    else
                        return invalid();
                }
                if (eof() || !is_ascii_digit(c()))
                    return invalid();
                while (!eof() && is_ascii_digit(c())) {
                    auto number = static_cast<unsigned>(c() - '0');
                    if (!part)
                        part = number;
                    else if (*part == 0)
                        return invalid();
                    else
                        part = *part * 10 + number;
                    if (*part > 255)
                        return invalid();
                    ++at;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return invalid();
            break;
        }
        if (!eof() && c() == ':') {
            ++at;
            if (eof())
                return invalid();
        } else if (!eof()) {
            return invalid();
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid();
    }

    // Serialise: the first longest run of two or more zero pieces becomes "::".
    std::optional<std::size_t> run_start;
    std::size_t run_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > run_length) {
            run_start = i;
            run_length = j - i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0)
            continue;
        ignore_zero = false;
        if (run_start == i) {
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string hex;
        std::uint16_t value = address[i];
        do {
            hex.insert(hex.begin(), digits[value & 0xF]);
            value = static_cast<std::uint16_t>(value >> 4);
        } while (value != 0);
        out += hex;
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

// ---------------------------------------------------------------------------------------------
// Domains

struct FreeDeleter {
    void operator()(char* text) const { idn2_free(text); }
};

// UTS #46 ToASCII of one label that holds non-ASCII characters or claims to be an A-label.
// libidn2 with IDN2_NONTRANSITIONAL maps, normalises and checks it; without
// IDN2_USE_STD3_ASCII_RULES it leaves ASCII symbols to the forbidden-code-point check below,
// as the standard does with UseSTD3ASCIIRules false.
Result<std::string> label_to_ascii(std::string label)
{
    // Unicode 15.1 changed the UTS #46 mapping of U+1E9E LATIN CAPITAL LETTER SHARP S from "ss"
    // to U+00DF. libidn2 2.3.3 still has the old table, which would turn "ẞ.com" into the
    // different host "ss.com"; mapping it first gives the current answer, "xn--zca.com".
    static constexpr std::string_view capital_sharp_s = "\xE1\xBA\x9E";
    for (std::size_t at = label.find(capital_sharp_s); at != std::string::npos;
         at = label.find(capital_sharp_s, at))
        label.replace(at, capital_sharp_s.size(), "\xC3\x9F");

    char* raw = nullptr;
    int status = idn2_to_ascii_8z(label.c_str(), &raw, IDN2_NONTRANSITIONAL);
    std::unique_ptr<char, FreeDeleter> output(raw);
    if (status != IDN2_OK || !output)
        return invalid();
    return std::string(output.get());
}

// The standard's "domain to ASCII" with beStrict false. An all-ASCII domain is only
// lower-cased. Otherwise every label is converted on its own, so that the ASCII labels keep the
// standard's CheckHyphens=false and VerifyDnsLength=false behaviour, which libidn2 cannot give
// ("-x.ß" is valid). The four full stops that UTS #46 maps to "." separate labels too.
Result<std::string> domain_to_ascii(std::string_view domain)
{
    std::string result;
    if (is_ascii(domain)) {
        result = to_ascii_lower(domain);
    } else {
        static constexpr std::string_view dots[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
        std::vector<std::string> labels(1);
        for (std::size_t i = 0; i < domain.size();) {
            if (domain[i] == '.') {
                labels.emplace_back();
                ++i;
                continue;
            }
            bool is_dot = false;
            for (std::string_view dot : dots) {
                if (domain.substr(i, dot.size()) == dot) {
                    labels.emplace_back();
                    i += dot.size();
                    is_dot = true;
                    break;
                }
            }
            if (!is_dot)
                labels.back() += domain[i++];
        }
        for (std::size_t i = 0; i < labels.size(); ++i) {
            std::string label = labels[i];
            if (is_ascii(label)) {
                label = to_ascii_lower(label);
                // An A-label in a domain that is not all ASCII must decode to a valid U-label.
                if (starts_with_ci(label, "xn--")) {
                    QB_TRY(label_to_ascii(label));
                }
            } else {
                label = QB_TRY(label_to_ascii(label));
            }
            if (i != 0)
                result += '.';
            result += label;
        }
    }
    if (result.empty())
        return invalid();
    for (char c : result) {
        if (static_cast<unsigned char>(c) >= 0x80 || is_forbidden_domain_code_point(c))
            return invalid();
    }
    return result;
}

// The standard's host parser.
Result<std::string> parse_host(std::string_view input, bool is_opaque)
{
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return invalid();
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque) {
        for (char c : input) {
            if (is_forbidden_host_code_point(c))
                return invalid();
        }
        return percent_encode_c0(input);
    }
    std::string domain = percent_decode(input);
    // Invalid UTF-8 decodes to U+FFFD, which IDNA always rejects.
    if (!utf8::is_valid(domain))
        return invalid();
    std::string ascii = QB_TRY(domain_to_ascii(domain));
    if (ends_in_a_number(ascii))
        return parse_ipv4(ascii);
    return ascii;
}

bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss"
        || scheme == "ftp" || scheme == "file";
}

bool is_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

Result<Url> parse_url(std::string_view raw, bool resolve_blob);

// The origin of a blob: URL comes from parsing its path. Only an opaque path ("blob:https://…")
// can parse as an absolute URL: a path that begins with "/" or is empty never does. The path is
// serialised as the opaque-path state would store it.
std::string blob_inner_origin(std::string_view rest)
{
    if (!rest.empty() && rest.front() == '/')
        return {};
    std::size_t end = rest.find_first_of("?#");
    std::string_view path = rest.substr(0, end);
    std::string serialised;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // A space just before the query or fragment is kept visible as "%20", so that it is not
        // lost as trailing space when the path is serialised.
        if (path[i] == ' ' && i + 1 == path.size() && end != std::string_view::npos)
            serialised += "%20";
        else
            serialised += percent_encode_c0(path.substr(i, 1));
    }
    auto inner = parse_url(serialised, false);
    if (!inner || (inner->scheme != "http" && inner->scheme != "https"))
        return {};
    return inner->origin();
}

Result<Url> parse_url(std::string_view raw, bool resolve_blob)
{
    // Leading and trailing C0 controls and spaces are stripped, tabs and newlines anywhere are
    // removed, and invalid UTF-8 is read as U+FFFD.
    std::size_t first = 0;
    std::size_t last = raw.size();
    while (first < last && static_cast<unsigned char>(raw[first]) <= 0x20)
        ++first;
    while (last > first && static_cast<unsigned char>(raw[last - 1]) <= 0x20)
        --last;
    std::string input;
    for (char c : utf8::to_valid(raw.substr(first, last - first))) {
        if (c != '\t' && c != '\n' && c != '\r')
            input += c;
    }

    // Scheme. Without a base URL, anything that does not start with one fails.
    if (input.empty() || !is_ascii_alpha(input[0]))
        return invalid();
    std::size_t at = 1;
    while (at < input.size()
        && (is_ascii_alphanumeric(input[at]) || input[at] == '+' || input[at] == '-'
            || input[at] == '.'))
        ++at;
    if (at >= input.size() || input[at] != ':')
        return invalid();

    Url url;
    url.scheme = to_ascii_lower(std::string_view(input).substr(0, at));
    url.special = is_special_scheme(url.scheme);
    std::string_view rest = std::string_view(input).substr(at + 1);
    auto is_slash = [&](char c) { return c == '/' || (url.special && c == '\\'); };

    if (url.scheme == "file") {
        url.has_host = true;
        if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1]))
            return url;
        // The file host state: everything up to the next slash, "?" or "#"; there is no port.
        std::string_view buffer = rest.substr(2, rest.substr(2).find_first_of("/\\?#"));
        if (is_windows_drive_letter(buffer) || buffer.empty())
            return url;
        std::string host = QB_TRY(parse_host(buffer, false));
        url.host = host == "localhost" ? std::string() : std::move(host);
        return url;
    }

    if (url.special) {
        // Any number of slashes and backslashes may stand before the authority.
        while (!rest.empty() && is_slash(rest.front()))
            rest.remove_prefix(1);
    } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        rest.remove_prefix(2);
    } else {
        // No authority: a path or an opaque path, neither of which can fail.
        if (resolve_blob && url.scheme == "blob")
            url.blob_inner_origin = blob_inner_origin(rest);
        return url;
    }

    // The authority ends at the first "/", "?" or "#" ("\" too for special schemes). Its last
    // "@" ends the user information, which cannot make the parse fail.
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#')
        ++end;
    std::string_view authority = rest.substr(0, end);
    std::size_t at_sign = authority.rfind('@');
    if (at_sign != std::string_view::npos) {
        authority.remove_prefix(at_sign + 1);
        if (authority.empty())
            return invalid();
    }

    // A ":" outside brackets starts the port.
    bool inside_brackets = false;
    std::size_t colon = 0;
    for (; colon < authority.size(); ++colon) {
        char c = authority[colon];
        if (c == ':' && !inside_brackets)
            break;
        if (c == '[')
            inside_brackets = true;
        else if (c == ']')
            inside_brackets = false;
    }
    std::string_view host_text = authority.substr(0, colon);
    if (host_text.empty() && (colon < authority.size() || url.special))
        return invalid();
    url.host = QB_TRY(parse_host(host_text, !url.special));
    url.has_host = true;

    if (colon < authority.size()) {
        std::string_view digits = authority.substr(colon + 1);
        std::uint32_t port = 0;
        for (char c : digits) {
            if (!is_ascii_digit(c))
                return invalid();
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535)
                return invalid();
        }
        if (!digits.empty() && default_port(url.scheme) != port)
            url.port = static_cast<std::uint16_t>(port);
    }
    return url;
}

} // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

std::string Url::origin() const
{
    if (scheme == "blob")
        return blob_inner_origin.empty() ? "null" : blob_inner_origin;
    if (!special || scheme == "file")
        return "null";
    std::string out = scheme + "://" + host;
    if (port)
        out += ":" + std::to_string(*port);
    return out;
}

Result<Url> parse(std::string_view input)
{
    return parse_url(input, true);
}

} // namespace qb::url
