#include "generator.hpp"

#include <brotli/encode.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace asset_table {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Whether the attribute text of a start tag names a src attribute.
bool has_src_attribute(std::string_view attributes) {
  std::size_t i = 0;
  while (i < attributes.size()) {
    while (i < attributes.size() &&
           (std::isspace(static_cast<unsigned char>(attributes[i])) || attributes[i] == '/'))
      ++i;
    std::size_t start = i;
    while (i < attributes.size() && !std::isspace(static_cast<unsigned char>(attributes[i])) &&
           attributes[i] != '=' && attributes[i] != '/')
      ++i;
    std::string name = lower(attributes.substr(start, i - start));
    while (i < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[i]))) ++i;
    if (i < attributes.size() && attributes[i] == '=') {
      ++i;
      while (i < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[i]))) ++i;
      if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
        char quote = attributes[i++];
        while (i < attributes.size() && attributes[i] != quote) ++i;
        ++i;
      } else {
        while (i < attributes.size() && !std::isspace(static_cast<unsigned char>(attributes[i])))
          ++i;
      }
    }
    if (name == "src") return true;
    if (start == i) ++i;
  }
  return false;
}

// The end of a start tag that began at `from` ('>' outside quotes).
std::size_t tag_end(std::string_view html, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < html.size(); ++i) {
    char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      // Octal escapes can't run into the next character; '?' avoids trigraphs.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string csp_hash(std::span<const std::uint8_t> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  std::string folded = lower(html);
  std::size_t i = 0;
  while (i < folded.size()) {
    std::size_t comment = folded.find("<!--", i);
    std::size_t open = folded.find("<script", i);
    if (open == std::string::npos) break;
    if (comment != std::string::npos && comment < open) {
      std::size_t close = folded.find("-->", comment + 4);
      if (close == std::string::npos) break;
      i = close + 3;
      continue;
    }
    std::size_t after = open + 7;
    if (after < folded.size() && !std::isspace(static_cast<unsigned char>(folded[after])) &&
        folded[after] != '>' && folded[after] != '/') {
      i = after;
      continue;
    }
    std::size_t end = tag_end(html, after);
    if (end == std::string::npos) break;
    std::size_t body = end + 1;
    std::size_t close = folded.find("</script", body);
    if (close == std::string::npos) close = folded.size();
    if (!has_src_attribute(html.substr(after, end - after)))
      hashes.push_back(csp_hash(as_bytes(html.substr(body, close - body))));
    i = close;
  }
  return hashes;
}

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes, int quality) {
  std::size_t bound = BrotliEncoderMaxCompressedSize(bytes.size());
  if (bound == 0) bound = bytes.size() + 1024;
  std::vector<std::uint8_t> out(bound);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             bytes.data(), &size, out.data()))
    return {};
  out.resize(size);
  return out;
}

Result<Table> build_table(const std::filesystem::path& dir, int quality) {
  namespace fs = std::filesystem;
  if (sodium_init() < 0) return std::unexpected("libsodium failed to initialise");
  std::error_code error;
  if (!fs::is_directory(dir, error)) return std::unexpected("not a directory: " + dir.string());
  Table table;
  fs::recursive_directory_iterator it(dir, error), end;
  if (error) return std::unexpected("cannot read " + dir.string() + ": " + error.message());
  for (; it != end; it.increment(error)) {
    if (error) return std::unexpected("cannot read " + dir.string() + ": " + error.message());
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return std::unexpected("cannot read " + it->path().string());
    Entry entry;
    entry.key = "/" + fs::relative(it->path(), dir).generic_string();
    entry.size = bytes.size();
    entry.compressed = brotli_compress(bytes, quality);
    if (entry.compressed.empty()) return std::unexpected("cannot compress " + it->path().string());
    if (entry.key.ends_with(".js")) table.script_hashes.push_back(csp_hash(bytes));
    if (entry.key.ends_with(".html")) {
      entry.page = true;
      entry.inline_hashes = inline_script_hashes(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    table.entries.push_back(std::move(entry));
  }
  std::sort(table.entries.begin(), table.entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::sort(table.script_hashes.begin(), table.script_hashes.end());
  return table;
}

std::string gperf_input(const Table& table) {
  std::ostringstream out;
  out << "%language=C++\n"
         "%define class-name AssetKeys\n"
         "%define lookup-function-name find\n"
         "%define word-array-name kAssetSlots\n"
         "%define initializer-suffix ,-1,-1\n"
         "%struct-type\n%readonly-tables\n%compare-lengths\n%global-table\n"
         "struct AssetSlot { const char* name; int entry; int page; };\n%%\n";
  int page = 0;
  // Keys as C string literals: gperf reads their escapes too.
  for (std::size_t i = 0; i < table.entries.size(); ++i)
    out << cpp_string(table.entries[i].key) << ", " << i << ", "
        << (table.entries[i].page ? page++ : -1) << "\n";
  out << "%%\n";
  return out.str();
}

Result<std::string> run_gperf(const std::string& gperf, const std::filesystem::path& work_dir,
                              const std::string& input) {
  auto keywords = work_dir / "assets.gperf";
  auto output = work_dir / "assets.gperf.inc";
  {
    std::ofstream file(keywords, std::ios::binary | std::ios::trunc);
    file << input;
    if (!file) return std::unexpected("cannot write " + keywords.string());
  }
  std::string output_arg = "--output-file=" + output.string();
  std::string keywords_arg = keywords.string();
  char* argv[] = {const_cast<char*>(gperf.c_str()), output_arg.data(), keywords_arg.data(),
                  nullptr};
  pid_t pid = 0;
  if (int rc = posix_spawn(&pid, gperf.c_str(), nullptr, nullptr, argv, environ); rc != 0)
    return std::unexpected("cannot start " + gperf);
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected("gperf failed on " + keywords.string());
  std::ifstream in(output, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) return std::unexpected("gperf wrote nothing");
  return text;
}

std::string emit_header(std::string_view ns, std::string_view function) {
  std::ostringstream out;
  out << "#pragma once\n// Generated by the asset-table build step; do not edit.\n"
         "#include \"shell/assets.hpp\"\n\nnamespace "
      << ns << " {\nconst shell::EmbeddedAssets& " << function << "();\n}\n";
  return out.str();
}

std::string emit_source(const Table& table, std::string_view lookup, std::string_view ns,
                        std::string_view function, std::string_view header) {
  std::ostringstream out;
  out << "// Generated by the asset-table build step; do not edit.\n"
         "#include \""
      << header
      << "\"\n\n#include <cstddef>\n#include <cstdint>\n#include <cstring>\n"
         "#include <string_view>\n\nnamespace {\n\n";
  const auto& entries = table.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "// " << entries[i].key << ": " << entries[i].size << " bytes\n"
        << "const std::uint8_t kData" << i << "[] = {";
    const auto& data = entries[i].compressed;
    for (std::size_t b = 0; b < data.size(); ++b) {
      if (b % 24 == 0) out << "\n   ";
      out << ' ' << static_cast<unsigned>(data[b]) << ',';
    }
    out << "\n};\n";
  }
  auto hash_list = [&](std::string_view name, const std::vector<std::string>& hashes) {
    if (hashes.empty()) return;
    out << "const shell::ScriptHash " << name << "[] = {\n";
    for (const auto& h : hashes) out << "    {shell::HashKind::script, " << cpp_string(h) << "},\n";
    out << "};\n";
  };
  auto span_of = [](std::string_view name, bool empty) {
    return empty ? std::string("{}") : "std::span(" + std::string(name) + ")";
  };
  hash_list("kScriptHashes", table.script_hashes);
  std::vector<std::size_t> pages;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].page) {
      hash_list("kPageHashes" + std::to_string(pages.size()), entries[i].inline_hashes);
      pages.push_back(i);
    }
  if (!entries.empty()) {
    out << "\nconst shell::AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
      out << "    {" << cpp_string(entries[i].key) << ", std::span(kData" << i << ")},\n";
    out << "};\n";
  }
  if (!pages.empty()) {
    out << "const shell::PageHashes kPages[] = {\n";
    for (std::size_t p = 0; p < pages.size(); ++p)
      out << "    {" << cpp_string(entries[pages[p]].key) << ", "
          << span_of("kPageHashes" + std::to_string(p), entries[pages[p]].inline_hashes.empty())
          << "},\n";
    out << "};\n";
  }
  if (entries.empty()) {
    out << "\nconst shell::AssetEntry* find(std::string_view) { return nullptr; }\n"
           "const shell::PageHashes* find_page(std::string_view) { return nullptr; }\n";
  } else {
    out << "\n#pragma GCC diagnostic push\n"
           "#pragma GCC diagnostic ignored \"-Wunused-parameter\"\n"
           "#pragma GCC diagnostic ignored \"-Wimplicit-fallthrough\"\n"
           "#pragma GCC diagnostic ignored \"-Wmissing-field-initializers\"\n"
        << lookup
        << "#pragma GCC diagnostic pop\n\n"
           "const AssetSlot* slot(std::string_view key) {\n"
           "  return key.empty() ? nullptr : AssetKeys::find(key.data(), key.size());\n}\n"
           "const shell::AssetEntry* find(std::string_view key) {\n"
           "  const AssetSlot* s = slot(key);\n"
           "  return s && s->entry >= 0 ? &kEntries[s->entry] : nullptr;\n}\n"
           "const shell::PageHashes* find_page(std::string_view key) {\n";
    if (pages.empty())
      out << "  (void)key;\n  return nullptr;\n}\n";
    else
      out << "  const AssetSlot* s = slot(key);\n"
             "  return s && s->page >= 0 ? &kPages[s->page] : nullptr;\n}\n";
  }
  out << "\nconst shell::EmbeddedAssets kAssets{" << span_of("kEntries", entries.empty()) << ", "
      << span_of("kScriptHashes", table.script_hashes.empty()) << ", "
      << span_of("kPages", pages.empty()) << ", &find, &find_page};\n\n}  // namespace\n\n"
      << "namespace " << ns << " {\nconst shell::EmbeddedAssets& " << function
      << "() { return kAssets; }\n}  // namespace " << ns << "\n";
  return out.str();
}

}  // namespace asset_table
