#pragma once

// Pictures the window tests look at: snapshots of the view that the test hook saved, and the
// committed icon files. Read through gdk-pixbuf, which WebKitGTK brings along anyway.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <optional>
#include <string>
#include <vector>

namespace qb::e2e {

struct Rgba {
    int r = 0;
    int g = 0;
    int b = 0;
    int a = 255;
};

inline bool near(Rgba seen, Rgba wanted, int tolerance)
{
    return std::abs(seen.r - wanted.r) <= tolerance && std::abs(seen.g - wanted.g) <= tolerance
        && std::abs(seen.b - wanted.b) <= tolerance && std::abs(seen.a - wanted.a) <= tolerance;
}

inline std::string describe(Rgba colour)
{
    char text[32];
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", colour.r, colour.g, colour.b, colour.a);
    return text;
}

// Straight (not premultiplied) RGBA pixels, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;

    Rgba at(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return Rgba {0, 0, 0, 0};
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)
            + static_cast<std::size_t>(x)];
    }
};

inline std::optional<Picture> read_picture(const std::filesystem::path& file)
{
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (error)
        g_error_free(error);
    if (!pixbuf)
        return std::nullopt;
    Picture picture;
    picture.width = gdk_pixbuf_get_width(pixbuf);
    picture.height = gdk_pixbuf_get_height(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    picture.pixels.reserve(static_cast<std::size_t>(picture.width * picture.height));
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const guchar* p = data + y * stride + x * channels;
            picture.pixels.push_back(Rgba {p[0], p[1], p[2], channels == 4 ? p[3] : 255});
        }
    }
    g_object_unref(pixbuf);
    return picture;
}

// The mean difference of two pictures of one size over all four channels, with colours
// weighted by their alpha so that the invisible colour of transparent pixels does not count.
inline double mean_difference(const Picture& one, const Picture& other)
{
    if (one.width != other.width || one.height != other.height || one.pixels.empty())
        return 255.0;
    double total = 0;
    for (std::size_t i = 0; i < one.pixels.size(); ++i) {
        const Rgba& a = one.pixels[i];
        const Rgba& b = other.pixels[i];
        auto weighted = [](int colour, int alpha) { return colour * alpha / 255.0; };
        total += std::abs(weighted(a.r, a.a) - weighted(b.r, b.a))
            + std::abs(weighted(a.g, a.a) - weighted(b.g, b.a))
            + std::abs(weighted(a.b, a.a) - weighted(b.b, b.a)) + std::abs(a.a - b.a);
    }
    return total / (4.0 * static_cast<double>(one.pixels.size()));
}

} // namespace qb::e2e
