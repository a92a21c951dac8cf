/*
 * Serves files from a compressed asset table. A request path is turned into candidate keys, and
 * the first entry that decompresses is used. For an HTML page, every nonce placeholder is replaced
 * with a random number. A Content-Security-Policy header is then built from the policy, the
 * table's script and style hashes and those nonces. The content type comes from the file extension
 * or, failing that, from sniffing the bytes.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <random>
#include <utility>

#include "shell/text.hpp"

namespace shell {

// Decodes in 64 KiB chunks, appending whatever each pass wrote, and loops while the decoder
// reports that it needs more output space.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  std::array<std::uint8_t, 64 * 1024> chunk;
  BrotliDecoderResult result;
  do {
    std::uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // A truncated stream asks for more input; data after the end is damage too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  // A missing table, a missing finder, an unknown key and a damaged entry all give nullopt, so
  // serve_asset simply tries its next candidate.
  if (!assets_ || !assets_->find) return std::nullopt;
  const AssetEntry* entry = assets_->find(key);
  if (!entry) return std::nullopt;
  return brotli_decode(entry->data);
}

std::vector<ScriptHash> AssetTable::csp_hashes(std::string_view page_key) const {
  std::vector<ScriptHash> all;
  if (!assets_) return all;
  // Global hashes come first, followed by the page's own hashes.
  all.assign(assets_->script_hashes.begin(), assets_->script_hashes.end());
  if (assets_->find_page)
    if (const PageHashes* page = assets_->find_page(page_key))
      all.insert(all.end(), page->hashes.begin(), page->hashes.end());
  return all;
}

std::span<const AssetEntry> AssetTable::entries() const {
  return assets_ ? assets_->entries : std::span<const AssetEntry>{};
}

namespace {

// Matches whole space-separated tokens: "'self' https:" contains "'self'", but "'selfish'" does
// not.
bool has_source(std::string_view sources, std::string_view source) {
  std::size_t i = 0;
  while (i < sources.size()) {
    while (i < sources.size() && sources[i] == ' ') ++i;
    std::size_t end = sources.find(' ', i);
    if (end == std::string_view::npos) end = sources.size();
    if (sources.substr(i, end - i) == source) return true;
    i = end;
  }
  return false;
}

// operator[] creates the directive when it is absent. 'self' is added once if missing, then the
// sources are appended without removing duplicates. For example, an empty script-src with one
// nonce becomes "'self' 'nonce-123'".
void add_sources(std::unordered_map<std::string, std::string>& csp, const std::string& directive,
                 const std::vector<std::string_view>& sources) {
  std::string& value = csp[directive];
  auto append = [&](std::string_view source) {
    if (!value.empty()) value += ' ';
    value += source;
  };
  if (!has_source(value, "'self'")) append("'self'");
  for (std::string_view s : sources) append(s);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Puts a fresh number in place of every nonce placeholder; returns them.
std::vector<std::string> fill_nonces(std::vector<std::uint8_t>& page) {
  std::vector<std::string> nonces;
  std::string_view mark = kScriptNoncePlaceholder;
  auto it = std::search(page.begin(), page.end(), mark.begin(), mark.end());
  // With no placeholder the page is returned untouched and nothing is copied.
  if (it == page.end()) return nonces;
  std::random_device entropy;
  std::vector<std::uint8_t> out;
  auto from = page.begin();
  while (it != page.end()) {
    // Joins two random_device draws into one 64-bit number, written in decimal.
    std::uint64_t n = (std::uint64_t{entropy()} << 32) | entropy();
    std::string nonce = std::to_string(n);
    out.insert(out.end(), from, it);
    out.insert(out.end(), nonce.begin(), nonce.end());
    nonces.push_back("'nonce-" + nonce + "'");
    // Searching resumes after the placeholder, so inserted text is never scanned.
    from = it + static_cast<std::ptrdiff_t>(mark.size());
    it = std::search(from, page.end(), mark.begin(), mark.end());
  }
  out.insert(out.end(), from, page.end());
  page = std::move(out);
  return nonces;
}

}  // namespace

// Works on a copy of the policy's directives. Nonces join script-src, and hashes split into
// script-src or style-src by kind. A directive listed in csp_modification_exclusions keeps the
// policy's value. The output looks like "default-src 'self'; script-src 'self' 'nonce-7'", with
// directives in the map's iteration order.
std::string csp_header(const SecurityPolicy& policy, std::span<const ScriptHash> hashes,
                       std::span<const std::string> nonces) {
  auto csp = policy.csp;
  auto excluded = [&](std::string_view directive) {
    return std::find(policy.csp_modification_exclusions.begin(),
                     policy.csp_modification_exclusions.end(),
                     directive) != policy.csp_modification_exclusions.end();
  };
  std::vector<std::string_view> scripts(nonces.begin(), nonces.end());
  std::vector<std::string_view> styles;
  for (const ScriptHash& h : hashes)
    (h.kind == HashKind::script ? scripts : styles).push_back(h.text);
  if (!scripts.empty() && !excluded("script-src")) add_sources(csp, "script-src", scripts);
  if (!styles.empty() && !excluded("style-src")) add_sources(csp, "style-src", styles);

  std::string header;
  for (const auto& [directive, sources] : csp) {
    if (!header.empty()) header += "; ";
    header += directive;
    if (!sources.empty()) header += ' ' + sources;
  }
  return header;
}

std::string content_type(std::string_view key, std::span<const std::uint8_t> bytes) {
  static const std::pair<std::string_view, std::string_view> by_extension[] = {
      {".html", "text/html"},        {".htm", "text/html"},
      {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"},
      {".map", "application/json"},  {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},       {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
      {".xml", "application/xml"},   {".webmanifest", "application/manifest+json"},
  };
  auto slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  // The extension is matched without regard to case, and only on the last path segment.
  for (const auto& [extension, type] : by_extension)
    if (ascii_iends_with(name, extension)) return std::string(type);

  auto starts = [&](std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // A WebP file is "RIFF", a four-byte size, then "WEBP" at bytes 8 to 11.
  if (bytes.size() >= 12 && starts("RIFF") &&
      std::equal(bytes.begin() + 8, bytes.begin() + 12, "WEBP"))
    return "image/webp";
  // Text sniffing looks only at the first 512 bytes, after leading whitespace.
  std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                        std::min<std::size_t>(bytes.size(), 512));
  auto lead = text.find_first_not_of(" \t\r\n");
  text = lead == std::string_view::npos ? std::string_view{} : text.substr(lead);
  auto text_starts = [&](std::string_view prefix) { return ascii_istarts_with(text, prefix); };
  if (text_starts("<!doctype html") || text_starts("<html")) return "text/html";
  if (text_starts("<svg") || (text_starts("<?xml") && text.find("<svg") != std::string_view::npos))
    return "image/svg+xml";
  // Any zero byte anywhere in the data makes it binary.
  if (std::none_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }))
    return "text/plain";
  return "application/octet-stream";
}

// "a%2Fb" becomes "a/b". A '%' that is not followed by two hex digits is kept as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

Result<ServedAsset> serve_asset(const AssetTable& table, const SecurityPolicy& policy,
                                std::string_view path) {
  std::string_view trimmed = path;
  // Only one trailing slash is dropped before decoding.
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string relative = percent_decode(trimmed);
  if (relative.empty())
    relative = "index.html";
  else if (relative.starts_with('/'))
    relative.erase(0, 1);
  // For "/docs/", this tries "/docs", "/docs.html", "/docs/index.html" and finally "/index.html".
  // Any unmatched path is therefore served the root page whenever it exists.
  const std::string candidates[] = {"/" + relative, "/" + relative + ".html",
                                    "/" + relative + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    auto bytes = table.get(key);
    if (!bytes) continue;
    ServedAsset served;
    served.key = key;
    served.bytes = std::move(*bytes);
    if (key.ends_with(".html")) {
      std::vector<std::string> nonces = fill_nonces(served.bytes);
      std::vector<ScriptHash> hashes = table.csp_hashes(key);
      served.csp = csp_header(policy, hashes, nonces);
    }
    // The type is worked out after nonce filling, from the bytes actually sent.
    served.content_type = content_type(key, served.bytes);
    return served;
  }
  return fail("asset not found: " + std::string(path));
}

}  // namespace shell
