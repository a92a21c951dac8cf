#pragma once
// The embedded front end: every file stored as one Brotli stream under its
// URL path, the CSP hashes of its scripts, and serving with the page policy.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/result.hpp"

namespace shell {

enum class HashKind : std::uint8_t { script, style };

// "'sha256-<Base64 of the digest>'" of a file's bytes as served.
struct ScriptHash {
  HashKind kind = HashKind::script;
  std::string_view text;
};

struct AssetEntry {
  std::string_view key;                // "/assets/index.js": leading "/", case-sensitive
  std::span<const std::uint8_t> data;  // one Brotli stream
};

// The hashes of one page's inline scripts.
struct PageHashes {
  std::string_view key;
  std::span<const ScriptHash> hashes;
};

// Static tables as the build step emits them; lookups are perfect-hash,
// exact and allocation-free.
struct EmbeddedAssets {
  std::span<const AssetEntry> entries;
  std::span<const ScriptHash> script_hashes;  // every script file, sorted by text
  std::span<const PageHashes> pages;          // every HTML page
  const AssetEntry* (*find)(std::string_view key) = nullptr;
  const PageHashes* (*find_page)(std::string_view key) = nullptr;
};

// Read-only view over the embedded tables.
class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(const EmbeddedAssets& assets) : assets_(&assets) {}

  // The decompressed bytes, in a new buffer; none when the key is absent or
  // its stream does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // The global script hashes in list order, then the page's own.
  std::vector<ScriptHash> csp_hashes(std::string_view page_key) const;
  std::span<const AssetEntry> entries() const;

 private:
  const EmbeddedAssets* assets_ = nullptr;
};

// One complete Brotli stream; none when it is damaged or has trailing data.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

struct SecurityPolicy {
  // Directive → sources separated by blanks. A hash map: the order of the
  // directives in the header is not fixed.
  std::unordered_map<std::string, std::string> csp;
  // Directives that get no nonce and no hash.
  std::vector<std::string> csp_modification_exclusions;
};

// Marks a place in a page where the shell puts a fresh script nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__ZF_SCRIPT_NONCE__";

// The header text: "name sources" joined by "; ". "script-src" (unless
// excluded) is created when missing and gets 'self' when missing, then the
// nonces, then the script hashes; style hashes go to "style-src" likewise.
std::string csp_header(const SecurityPolicy& policy, std::span<const ScriptHash> hashes,
                       std::span<const std::string> nonces);

// From the path's extension, else sniffed from the bytes.
std::string content_type(std::string_view key, std::span<const std::uint8_t> bytes);

std::string percent_decode(std::string_view text);

struct ServedAsset {
  std::string key;  // the key that was found
  std::vector<std::uint8_t> bytes;
  std::string content_type;
  std::optional<std::string> csp;  // for HTML pages
};

// Answers a request path of the app origin with the lookup fallbacks:
// the path, path + ".html", path + "/index.html", then "/index.html".
Result<ServedAsset> serve_asset(const AssetTable& table, const SecurityPolicy& policy,
                                std::string_view path);

}  // namespace shell
