/*
 * Decodes the embedded PNG icon into RGBA pixels for the shell, using libpng's simplified API. If
 * decoding fails, the window simply has no default icon.
 */
#include "context/window_icon.hpp"

#include <png.h>

#include <cstdio>
#include <cstring>

#include "context/app_config.hpp"

namespace zf {

Result<shell::Image> decode_png(std::span<const unsigned char> png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return fail(std::string("failed to read the icon: ") + image.message);
  }
  // Setting the format before finish_read asks libpng to convert any input to 8-bit RGBA.
  // PNG_IMAGE_SIZE then gives width × height × 4 bytes, for example 1024 bytes for a 16×16 icon.
  image.format = PNG_FORMAT_RGBA;
  shell::Image out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return fail("failed to decode the icon: " + message);
  }
  return out;
}

std::optional<shell::Image> load_default_window_icon() {
  auto icon = decode_png(generated::kWindowIconPng);
  if (!icon) {
    // The context is built before logging starts, so this goes to stderr.
    std::fprintf(stderr, "no default window icon: %s\n", icon.error().c_str());
    return std::nullopt;
  }
  return std::move(*icon);
}

}  // namespace zf
