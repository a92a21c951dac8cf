// Update signatures and keys arrive from the release server (signatures) or
// the build settings (the key): the readers must refuse every malformed text,
// and no forged text may pass the check against a fixed key.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "plugins/minisign.hpp"

namespace up = shell::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto signature = up::parse_signature(text)) {
        // The file the trusted comment names never reaches past the comment.
        auto named = up::signed_file_name(signature->trusted_comment);
        if (named && named->size() >= signature->trusted_comment.size()) __builtin_trap();
      }
      break;
    case 1:
      (void)up::parse_public_key(text);
      break;
    default: {
      // A key nobody holds the secret of: nothing the fuzzer writes verifies.
      static const up::PublicKey key = [] {
        up::PublicKey k;
        for (std::size_t i = 0; i < k.key.size(); ++i)
          k.key[i] = static_cast<std::uint8_t>(i * 7 + 1);
        for (std::size_t i = 0; i < k.key_id.size(); ++i)
          k.key_id[i] = static_cast<std::uint8_t>(i);
        return k;
      }();
      const auto split = text.find('\n');
      const auto signature = text.substr(0, split);
      const auto body =
          split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
      const std::span bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
      if (up::verify(bytes, signature, key, "zelto-finder_1.0.5_amd64.deb")) __builtin_trap();
    }
  }
  return 0;
}
