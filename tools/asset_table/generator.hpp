#pragma once
// The asset-table build step: every file of a directory becomes one Brotli
// stream under its URL path, every script gets its CSP hash, every HTML page
// the hashes of its inline scripts; the result is emitted as C++ with
// perfect-hash lookups made by gperf.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace asset_table {

template <class T>
using Result = std::expected<T, std::string>;

struct Entry {
  std::string key;  // "/" + the path relative to the directory, "/" separators
  std::vector<std::uint8_t> compressed;
  std::size_t size = 0;                    // uncompressed
  bool page = false;                       // an HTML page
  std::vector<std::string> inline_hashes;  // pages only, in document order
};

struct Table {
  std::vector<Entry> entries;              // sorted by key
  std::vector<std::string> script_hashes;  // one per ".js" file, sorted by text
};

// "'sha256-" + Base64 (standard, padded) of the SHA-256 digest + "'".
std::string csp_hash(std::span<const std::uint8_t> bytes);

// The CSP hashes of the inline scripts (no src attribute) of an HTML text.
std::vector<std::string> inline_script_hashes(std::string_view html);

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes, int quality);

Result<Table> build_table(const std::filesystem::path& dir, int quality = 11);

// The keyword file for gperf; slots carry the entry and page indexes.
std::string gperf_input(const Table& table);

// Runs gperf (an absolute path) on the keyword file; returns its C++ text.
Result<std::string> run_gperf(const std::string& gperf, const std::filesystem::path& work_dir,
                              const std::string& input);

// The table's C++ source; `lookup` is gperf's output (empty for no entries).
std::string emit_source(const Table& table, std::string_view lookup, std::string_view ns,
                        std::string_view function, std::string_view header);
std::string emit_header(std::string_view ns, std::string_view function);

}  // namespace asset_table
