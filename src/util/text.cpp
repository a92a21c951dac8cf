#include "util/text.hpp"

#include <cstdint>
#include <optional>

namespace zf {
namespace {

struct Decoded {
  char32_t cp;
  std::size_t size;
};

// Decodes one well-formed UTF-8 sequence at the start of `s`.
std::optional<Decoded> decode_front(std::string_view s) {
  if (s.empty()) return std::nullopt;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t size = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    size = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    size = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    size = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() < size) return std::nullopt;
  for (std::size_t i = 1; i < size; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, size};
}

// Decodes the last well-formed sequence of `s`.
std::optional<Decoded> decode_back(std::string_view s) {
  for (std::size_t size = 1; size <= 4 && size <= s.size(); ++size) {
    auto d = decode_front(s.substr(s.size() - size));
    if (d && d->size == size) return d;
  }
  return std::nullopt;
}

}  // namespace

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (auto d = decode_front(text)) {
    if (!is_unicode_white_space(d->cp)) break;
    text.remove_prefix(d->size);
  }
  while (auto d = decode_back(text)) {
    if (!is_unicode_white_space(d->cp)) break;
    text.remove_suffix(d->size);
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    auto d = decode_front(bytes);
    if (!d) return false;
    bytes.remove_prefix(d->size);
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace zf
