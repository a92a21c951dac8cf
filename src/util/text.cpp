/*
 * Decodes, checks and repairs UTF-8 text. decode_front reads one strictly well-formed sequence and
 * decode_back finds the last one by trying suffixes of one to four bytes; trimming and validation
 * walk the text through these two. lossy_utf8 uses a separate byte-range check that also reports
 * how many bytes an ill-formed start spans, so each such prefix becomes a single U+FFFD, whose
 * UTF-8 bytes it appends.
 */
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
  // Rejects overlong forms, values past U+10FFFF and surrogates; for example C0 80 builds 0, below
  // its minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, size};
}

// Decodes the last well-formed sequence of `s`.
std::optional<Decoded> decode_back(std::string_view s) {
  for (std::size_t size = 1; size <= 4 && size <= s.size(); ++size) {
    auto d = decode_front(s.substr(s.size() - size));
    // A suffix counts only when it is exactly one sequence. For "aé" the one-byte suffix is a lone
    // continuation byte and fails, and the two-byte one is é. After "x" plus a stray continuation
    // byte, "x" decodes to size 1 and is refused, so nothing is found.
    if (d && d->size == size) return d;
  }
  return std::nullopt;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is
// ill-formed; `*bad` then gets the length of its maximal ill-formed prefix, so
// that each such prefix becomes one replacement character.
std::size_t utf8_sequence(std::string_view s, std::size_t* bad) {
  // `s` must not be empty; lossy_utf8 calls only while bytes remain.
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // The narrowed second-byte ranges exclude overlong E0 and F0 forms, surrogates after ED and
    // values past U+10FFFF after F4; lead bytes C0, C1 and F5 up go to the branch below.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = i < s.size() ? static_cast<std::uint8_t>(s[i]) : std::uint8_t{0};
    // A missing or out-of-range byte ends the prefix just before it. E2 82 at the end gives bad =
    // 2, one U+FFFD for both bytes. E0 80 gives bad = 1 because 80 is below A0, and the 80 is then
    // replaced on its own.
    const bool in_range = i < s.size() && b >= (i == 1 ? lo : 0x80) && b <= (i == 1 ? hi : 0xBF);
    if (!in_range) {
      *bad = i;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(bytes, &bad);
    if (n > 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(bad);
    }
  }
  return out;
}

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
  // Both ends stop at the first ill-formed sequence, which stays in the result.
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

}  // namespace zf
