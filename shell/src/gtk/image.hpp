#pragma once
// Images as the shell's pages hand them over: RGBA pixels, Base64 on the
// wire, decoded from PNG or ICO files, and turned into GDK pixbufs.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace shell::gtk {

// Pixels of width x height, four bytes each.
Result<Image> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                              std::uint32_t height);
// A PNG or ICO file (for an ICO, the image the loader picks).
Result<Image> image_from_file_bytes(std::span<const std::uint8_t> bytes);

// A new pixbuf holding a copy of the pixels; the caller owns it.
GdkPixbuf* to_pixbuf(const Image& image);
Status write_png(const Image& image, const std::filesystem::path& path);

}  // namespace shell::gtk
