/*
 * Checks which texts net::is_socket_address takes as a literal IP address with a port, using one
 * table of accepted forms, one of refused forms, and texts holding a NUL byte.
 */
#include "net/socket_address.h"

#include <gtest/gtest.h>

using namespace qb;

TEST(socket_address, accepts_literal_addresses_with_a_port)
{
    const char* accepted[] = {
        "203.0.113.42:14567",
        "0.0.0.0:0",
        "255.255.255.255:65535",
        "127.0.0.1:080",
        "127.0.0.1:0000000000000000080",
        "[::1]:14567",
        "[::]:0",
        "[2001:db8::1]:443",
        "[2001:DB8:0:0:0:0:0:1]:443",
        "[0001:0002:0003:0004:0005:0006:0007:0008]:1",
        "[1::]:1",
        "[1:2:3:4:5:6:7::]:1",
        "[::2:3:4:5:6:7:8]:1",
        "[::ffff:192.0.2.7]:14567",
        "[::192.0.2.7]:1",
        "[1:2:3:4:5:6:192.0.2.7]:1",
        "[64:ff9b::10.0.0.1]:1",
    };
    for (const char* text : accepted)
        EXPECT_TRUE(net::is_socket_address(text)) << text;
}

TEST(socket_address, refuses_names_missing_ports_and_loose_forms)
{
    // 99999999999 cut to 16 bits would be 59391, a valid port, so overflow must not wrap.
    // "1:2:3:4:5:6::7:8" already has eight groups, leaving none for "::".
    const char* refused[] = {
        "",
        "localhost:14567",
        "play.example:14567",
        "203.0.113.42",
        "203.0.113.42:",
        ":14567",
        "203.0.113.42:65536",
        "203.0.113.42:99999999999",
        "203.0.113.42:-1",
        "203.0.113.42:+1",
        "203.0.113.42: 1",
        " 203.0.113.42:1",
        "203.0.113.42:1 ",
        "203.0.113.42:1x",
        "203.0.113.42:0x10",
        // IPv4 is strict dotted decimal: four parts, no leading zeros, no other number forms.
        "203.0.113:1",
        "203.0.113.42.1:1",
        "203.0.113.042:1",
        "01.2.3.4:1",
        "256.0.0.1:1",
        "1000.0.0.1:1",
        "0x7f.0.0.1:1",
        "2130706433:1",
        "1.2.3.4.:1",
        // IPv6 needs its brackets, a port, eight groups or "::" for at least one zero group.
        "::1:14567",
        "[::1]",
        "[::1]:",
        "[::1]14567",
        "[::1:14567",
        "[1:2:3:4:5:6:7:8:9]:1",
        "[1:2:3:4:5:6:7]:1",
        "[1:2:3:4:5:6::7:8]:1",
        "[1::2::3]:1",
        "[:::1]:1",
        "[1:]:1",
        "[:1]:1",
        "[12345::]:1",
        "[g::]:1",
        "[::1%eth0]:1",
        "[::1%25eth0]:1",
        "[1.2.3.4::]:1",
        "[::1.2.3]:1",
        "[::1.2.3.04]:1",
        "[::256.0.0.1]:1",
        "[1:2:3:4:5:6:7:1.2.3.4]:1",
        "[ ::1]:1",
        "[127.0.0.1]:1",
    };
    for (const char* text : refused)
        EXPECT_FALSE(net::is_socket_address(text)) << text;
}

TEST(socket_address, refuses_text_with_embedded_nul)
{
    EXPECT_FALSE(net::is_socket_address(std::string_view("1.2.3.4:1\0", 10)));
    // Here the NUL ends the address part, where a parser working on C strings would stop and see a
    // whole 1.2.3.4.
    EXPECT_FALSE(net::is_socket_address(std::string_view("1.2.3.4\0:1", 10)));
}
