/*
 * Converts bytes to and from standard padded Base64 using libsodium.
 */
#include "shell/base64.hpp"

#include <sodium.h>

namespace shell {

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), size, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminating zero
  return out;
}

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // The buffer allows three bytes per four characters plus slack. Decoding fails unless libsodium
  // consumes the whole text, so trailing characters are rejected rather than ignored.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("invalid Base64 data");
  out.resize(length);
  return out;
}

}  // namespace shell
