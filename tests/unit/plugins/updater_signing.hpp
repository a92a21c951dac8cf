#pragma once
// minisign keys and signatures made by the tests, as minisign makes them.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plugins/minisign.hpp"
#include "shell/base64.hpp"

namespace updater_test {

namespace updater = shell::updater;

inline std::string b64(std::span<const std::uint8_t> bytes) {
  return shell::encode_base64(bytes);
}
inline std::string b64(std::string_view text) {
  return b64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A minisign key pair made by the test.
struct KeyPair {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};

  KeyPair() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(id.data(), id.size());
  }

  // The configured form: Base64 of the two-line public-key file.
  std::string config_pubkey() const {
    std::string line = "Ed";
    line.append(reinterpret_cast<const char*>(id.data()), id.size());
    line.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return b64("untrusted comment: minisign public key " + updater::key_id_text(id) + "\n" +
               b64(line) + "\n");
  }
};

struct SignOptions {
  bool prehashed = true;
  std::optional<std::array<std::uint8_t, 8>> id;  // default: the key's own
  std::string trusted_comment = "timestamp:1700000000\tfile:installer";
};

// The signature file's four lines, as minisign writes them.
struct SignatureFile {
  std::string untrusted = "untrusted comment: signature from minisign secret key";
  std::string signature_line;
  std::string trusted;
  std::string global_line;

  std::string text() const {
    return untrusted + "\n" + signature_line + "\n" + trusted + "\n" + global_line + "\n";
  }
  std::string manifest_form() const { return b64(text()); }
};

inline SignOptions legacy() {
  SignOptions options;
  options.prehashed = false;
  return options;
}
inline SignOptions claiming(std::array<std::uint8_t, 8> id) {
  SignOptions options;
  options.id = id;
  return options;
}

inline SignatureFile sign(std::string_view data, const KeyPair& key,
                          const SignOptions& options = {}) {
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  if (options.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes_of(data).data(), data.size(), nullptr,
                       0);
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), key.sk.data());
  } else {
    crypto_sign_detached(signature.data(), nullptr, bytes_of(data).data(), data.size(),
                         key.sk.data());
  }
  std::string line = options.prehashed ? "ED" : "Ed";
  const auto& id = options.id ? *options.id : key.id;
  line.append(reinterpret_cast<const char*>(id.data()), id.size());
  line.append(reinterpret_cast<const char*>(signature.data()), signature.size());

  std::string global_input(reinterpret_cast<const char*>(signature.data()), signature.size());
  global_input += options.trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, bytes_of(global_input).data(), global_input.size(),
                       key.sk.data());
  SignatureFile file;
  file.signature_line = b64(line);
  file.trusted = "trusted comment: " + options.trusted_comment;
  file.global_line = b64(global);
  return file;
}

inline updater::PublicKey public_key(const KeyPair& key) {
  auto parsed = updater::parse_public_key(key.config_pubkey());
  EXPECT_TRUE(parsed) << parsed.error();
  return *parsed;
}

}  // namespace updater_test
