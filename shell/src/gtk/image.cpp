/*
 * Converts between the shell's Image, tightly packed 8-bit RGBA rows, and GdkPixbuf. Raw pixels
 * are only checked against their size; encoded files go through a pixbuf loader and are copied out
 * row by row; to_pixbuf and write_png go the other way, for display or for saving as PNG.
 */
#include "gtk/image.hpp"

#include <array>
#include <cstring>

namespace shell::gtk {

namespace {

// Takes ownership of the error and frees it, so each GError is read once and not used after.
std::string gerror_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

Result<Image> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                              std::uint32_t height) {
  // Computed in 64 bits so the product cannot wrap: 65536 x 65536 x 4 is 2^34.
  std::uint64_t expected = std::uint64_t{width} * height * 4;
  if (width == 0 || height == 0) return fail("an image needs a width and a height above 0");
  if (rgba.size() != expected)
    return fail("the RGBA data holds " + std::to_string(rgba.size()) + " bytes, not " +
                std::to_string(width) + " x " + std::to_string(height) + " x 4");
  return Image{width, height, std::move(rgba)};
}

Result<Image> image_from_file_bytes(std::span<const std::uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  if (!gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    if (!error) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return fail("failed to decode the image: " + gerror_text(error));
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!decoded) {
    g_object_unref(loader);
    return fail("failed to decode the image: no image in the data");
  }
  // A new pixbuf with an alpha channel added (opaque for an RGB file), so the copy below can count
  // on four bytes per pixel; the decoded pixbuf belongs to the loader and goes with it.
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);  // always 4 channels
  g_object_unref(loader);
  Image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  // Pixbuf rows may be padded out to the rowstride; copying only width x 4 bytes of each row drops
  // the padding, so the Image stays packed.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  for (std::uint32_t row = 0; row < image.height; ++row)
    std::memcpy(image.rgba.data() + std::size_t{row} * image.width * 4,
                pixels + std::size_t(row) * static_cast<std::size_t>(stride), image.width * 4);
  g_object_unref(pixbuf);
  return image;
}

GdkPixbuf* to_pixbuf(const Image& image) {
  // The pixels are copied into the GBytes and the pixbuf takes its own reference to them, so
  // dropping ours below leaves them alive and the pixbuf independent of image; the row stride
  // width x 4 matches the packed layout.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

Status write_png(const Image& image, const std::filesystem::path& path) {
  GdkPixbuf* pixbuf = to_pixbuf(image);
  GError* error = nullptr;
  // The trailing nullptr ends the option list of the variadic save call.
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return fail("failed to write " + path.string() + ": " + gerror_text(error));
  return {};
}

}  // namespace shell::gtk
