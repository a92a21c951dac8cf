/*
 * Parses minisign public-key and signature files and checks a downloaded file against them with
 * libsodium's Ed25519. parse_public_key takes Base64 of the whole key file, while parse_signature
 * takes the four lines of the signature file as text. verify decodes its Base64 and calls
 * verify_file. verify_file checks, in order, the key id, the signature over the file or its
 * BLAKE2b-512 hash, the global signature over the signature and the trusted comment, and last the
 * file name the trusted comment names; the first failure is the one returned.
 */
#include "plugins/minisign.hpp"

#include "shell/base64.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace shell::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::size_t kAlgorithmBytes = 2;
// The key line decodes to 2 + 8 + 32 = 42 bytes and the signature line to 2 + 8 + 64 = 74:
// algorithm tag, key id, then key or signature.
constexpr std::size_t kPublicKeyLineBytes = kAlgorithmBytes + kKeyIdBytes + kPublicKeyBytes;
constexpr std::size_t kSignatureLineBytes = kAlgorithmBytes + kKeyIdBytes + kSignatureBytes;

// Lines without their line ends; one final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // 'a\r\nb\n' gives ['a', 'b'], 'a\n\nb' keeps its empty middle line, and an empty text gives no
  // lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
std::array<std::uint8_t, N> take(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

// Views the bytes as characters without copying, so the view is valid only while bytes lives.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Bytes are printed from the last to the first, two upper-case hex digits each, so a key id whose
// byte 7 is 0xAB starts with 'AB'.
std::string key_id_text(std::span<const std::uint8_t, kKeyIdBytes> key_id) {
  // minisign prints the id as a little-endian 64-bit number in hex.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = kKeyIdBytes; i-- > 0;) {
    out.push_back(digits[key_id[i] >> 4]);
    out.push_back(digits[key_id[i] & 0xf]);
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return fail("the updater's public key is not valid Base64");
  auto lines = lines_of(text_of(*file));
  // Exactly two lines: an untrusted comment, read no further than its prefix, and the key line.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail("the updater's public key is not a minisign public key");
  auto key = decode_base64(lines[1]);
  // A key must carry the 'Ed' tag; the prehashed 'ED' tag is accepted only on signatures.
  if (!key || key->size() != kPublicKeyLineBytes ||
      text_of(std::span(*key).first(kAlgorithmBytes)) != kLegacyAlgorithm)
    return fail("the updater's public key is not a minisign public key");
  PublicKey out;
  out.key_id = take<kKeyIdBytes>(*key, kAlgorithmBytes);
  out.key = take<kPublicKeyBytes>(*key, kAlgorithmBytes + kKeyIdBytes);
  return out;
}

Result<Signature> parse_signature(std::string_view file_text) {
  static const std::string malformed = "the update's signature is not a minisign signature";
  auto lines = lines_of(file_text);
  // The first and third lines must carry their prefixes; the second is the signature line and the
  // fourth the global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return fail(malformed);
  auto line = decode_base64(lines[1]);
  if (!line || line->size() != kSignatureLineBytes) return fail(malformed);
  std::string_view algorithm = text_of(std::span(*line).first(kAlgorithmBytes));
  Signature out;
  // 'ED' marks a signature over the file's hash and 'Ed' one over the file itself; any other tag
  // is refused.
  if (algorithm == kPrehashedAlgorithm)
    out.prehashed = true;
  else if (algorithm != kLegacyAlgorithm)
    return fail("the update's signature uses an unsupported algorithm");
  out.key_id = take<kKeyIdBytes>(*line, kAlgorithmBytes);
  out.signature = take<kSignatureBytes>(*line, kAlgorithmBytes + kKeyIdBytes);
  // The trusted comment is kept as the raw text after its prefix, the exact bytes the global
  // signature covers.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != kSignatureBytes) return fail(malformed);
  out.global_signature = take<kSignatureBytes>(*global, 0);
  return out;
}

std::optional<std::string> signed_file_name(std::string_view trusted_comment) {
  // minisign writes "timestamp:<n>\tfile:<name>", and since 0.10 a final
  // "\thashed" for a prehashed signature.
  constexpr std::string_view kTimestamp = "timestamp:";
  constexpr std::string_view kFile = "\tfile:";
  constexpr std::string_view kHashed = "\thashed";
  // For 'timestamp:12\tfile:app.tgz\thashed' the stamp is '12' and the name 'app.tgz'; an empty or
  // non-digit stamp, or an empty name, gives none.
  if (!trusted_comment.starts_with(kTimestamp)) return std::nullopt;
  const auto at = trusted_comment.find(kFile);
  if (at == std::string_view::npos) return std::nullopt;
  const auto stamp = trusted_comment.substr(kTimestamp.size(), at - kTimestamp.size());
  if (stamp.empty() || !std::ranges::all_of(stamp, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  auto name = trusted_comment.substr(at + kFile.size());
  if (name.ends_with(kHashed)) name.remove_suffix(kHashed.size());
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

Status verify(std::span<const std::uint8_t> data, std::string_view signature_base64,
              const PublicKey& key, std::string_view file_name) {
  // Prepares libsodium in case the caller has not; if that fails, every check fails.
  if (sodium_init() < 0) return fail("the signature check is unavailable");
  auto file = decode_base64(signature_base64);
  if (!file) return fail("the update's signature is not valid Base64");
  return verify_file(data, text_of(*file), key, file_name);
}

Status verify_file(std::span<const std::uint8_t> data, std::string_view signature_file,
                   const PublicKey& key, std::string_view file_name) {
  if (sodium_init() < 0) return fail("the signature check is unavailable");
  auto signature = parse_signature(signature_file);
  if (!signature) return fail(signature.error());
  // Compared before any cryptography, so a file signed with another key is reported with both key
  // ids.
  if (signature->key_id != key.key_id)
    return fail("the update was signed with the key " + key_id_text(signature->key_id) +
                ", not with the configured key " + key_id_text(key.key_id));

  // For a prehashed signature, what is verified is the 64-byte BLAKE2b-512 hash of the whole file.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> signed_bytes = data;
  if (signature->prehashed) {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    signed_bytes = digest;
  }
  if (crypto_sign_verify_detached(signature->signature.data(), signed_bytes.data(),
                                  signed_bytes.size(), key.key.data()) != 0)
    return fail("the update's signature does not match the downloaded file");

  // The trusted comment is only trusted through the global signature.
  std::vector<std::uint8_t> global(signature->signature.begin(), signature->signature.end());
  // The global signature covers the 64 signature bytes followed by the text of the trusted
  // comment.
  global.insert(global.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
  if (crypto_sign_verify_detached(signature->global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return fail(
        "the trusted comment of the update's signature is not signed by the configured key");
  // A signature that names no file would pass for any release.
  auto named = signed_file_name(signature->trusted_comment);
  if (!named) return fail("the update's signature names no file, so not " + std::string(file_name));
  if (*named != file_name)
    return fail("the update's signature is for the file " + *named + ", not for " +
                std::string(file_name));
  return {};
}

}  // namespace shell::updater
