#pragma once
// minisign signatures: the public key, the signature file and the check of
// a file against both, bound to the file name the signature's trusted
// comment names. The updater and its privileged install helper share it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::updater {

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, kPublicKeyBytes> key{};
};

// The configured key: Base64 of a minisign public-key file (a comment line,
// then the key line).
Result<PublicKey> parse_public_key(std::string_view base64_file);

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, kSignatureBytes> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, kSignatureBytes> global_signature{};
};

// A minisign signature file: untrusted comment, signature line, trusted
// comment, global signature.
Result<Signature> parse_signature(std::string_view file_text);

// The key id as minisign prints it.
std::string key_id_text(std::span<const std::uint8_t, kKeyIdBytes> key_id);

// Checks the download against the manifest's signature (Base64 of the
// signature file): the key id, the signature over the file and the global
// signature over the signature and the trusted comment, which must name
// `file_name` ("timestamp:<n>\tfile:<name>", as minisign writes it): the
// offered version's package, so that an older signed file cannot be passed
// off as another release.
Status verify(std::span<const std::uint8_t> data, std::string_view signature_base64,
              const PublicKey& key, std::string_view file_name);

// The same check with the signature file as it is, not in Base64.
Status verify_file(std::span<const std::uint8_t> data, std::string_view signature_file,
                   const PublicKey& key, std::string_view file_name);

// The file a trusted comment names, if it has minisign's own form.
std::optional<std::string> signed_file_name(std::string_view trusted_comment);

}  // namespace shell::updater
