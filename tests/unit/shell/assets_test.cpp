// Serving the embedded front end: lookup fallbacks, decoding, page policy.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "generator.hpp"
#include "shell_fixture.hpp"

namespace shell_test {
namespace {

// Reads a site file as raw bytes. A missing file leaves the stream failed, and the result is an
// empty vector.
std::vector<std::uint8_t> read_file(const std::string& relative) {
  std::ifstream in(kSiteDir + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Hashes a site file with independent_hash, so the expected policy sources come from the files
// themselves.
std::string file_hash(const std::string& relative) {
  auto bytes = read_file(relative);
  return independent_hash(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Splits a policy header on "; " into a directive name and the text after its first space. A
// directive without a space maps to an empty string, so "a x; b" gives a to x and b to "". The
// loop runs while i is at most size so the last part is read, and stepping i to end + 2 then ends
// it.
std::map<std::string, std::string> directives(const std::string& header) {
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  while (i <= header.size()) {
    std::size_t end = header.find("; ", i);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(i, end - i);
    auto blank = part.find(' ');
    out[part.substr(0, blank)] = blank == std::string::npos ? "" : part.substr(blank + 1);
    i = end + 2;
  }
  return out;
}

// Serves a path from the embedded assets and policy of a fresh test context.
shell::Result<shell::ServedAsset> serve(std::string_view path) {
  shell::Context context = test_context();
  return shell::serve_asset(context.assets, context.security, path);
}

// Each path maps to the table key it ends up serving, and the bytes must match that file on disk.
// As the cases show, paths are percent-decoded and one trailing slash is dropped. Path.html and
// path/index.html are tried, keys match case-sensitively, and anything else falls back to
// /index.html.
TEST(Assets, LookupFallbacks) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/favicon.ico", "/index.html"},        // an icon not in the table: the page
      {"/assets/app.js/", "/assets/app.js"},  // one trailing "/" is dropped
      {"/assets/app.js", "/assets/app.js"},
      {"/about", "/about.html"},      // path + ".html"
      {"/docs", "/docs/index.html"},  // path + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/assets/pixel%2Epng", "/assets/pixel.png"},  // percent-decoded
      {"/assets%2Fapp.js", "/assets/app.js"},
      {"/ASSETS/app.js", "/index.html"},    // keys are case-sensitive
      {"/assets/app.js//", "/index.html"},  // only one "/" is dropped
      {"/no/such/route", "/index.html"},
  };
  for (const auto& [path, key] : cases) {
    auto served = serve(path);
    ASSERT_TRUE(served) << path << ": " << served.error();
    EXPECT_EQ(served->key, key) << path;
    EXPECT_EQ(served->bytes, read_file(key)) << path;
  }
}

// The type comes from the extension, matched without regard to case. When the path has none, it
// comes from the leading bytes: a PNG signature gives image/png, and an svg element after leading
// blanks gives image/svg+xml.
TEST(Assets, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "text/html"},
      {"/assets/app.js", "text/javascript"},
      {"/assets/style.css", "text/css"},
      {"/assets/pixel.png", "image/png"},
      {"/assets/all-bytes.bin", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(serve(path)->content_type, type) << path;
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  EXPECT_EQ(shell::content_type("/x", png), "image/png");
  std::string svg = "  <svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  EXPECT_EQ(shell::content_type(
                "/x", std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size())),
            "image/svg+xml");
  EXPECT_EQ(shell::content_type("/X.PNG", {}), "image/png");
}

// Binary files come back unchanged and carry no policy header.
TEST(Assets, BinaryFilesAreServedByteForByte) {
  for (const char* key : {"/assets/pixel.png", "/assets/all-bytes.bin"}) {
    auto served = serve(key);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->bytes, read_file(key)) << key;
    EXPECT_FALSE(served->csp) << key;
  }
}

// Every served page, including the fallback for an unknown path, carries four directives.
// script-src lists 'self', then the sorted hashes of the external scripts, then the hashes of that
// page's inline scripts.
TEST(Assets, PagesCarryThePolicyWithTheScriptHashes) {
  std::vector<std::string> scripts = {file_hash("/assets/app.js"), file_hash("/assets/vendor.js")};
  std::sort(scripts.begin(), scripts.end());
  auto expected_script_src = [&](std::vector<std::string> own) {
    std::string text = "'self'";
    for (const auto& h : scripts) text += " " + h;
    for (const auto& h : own) text += " " + h;
    return text;
  };
  struct Case {
    const char* path;
    std::vector<std::string> inline_hashes;
  };
  const Case cases[] = {
      {"/", {}},
      {"/no/such/page", {}},
      {"/about.html",
       {independent_hash("window.about = 1;"), independent_hash("import(\"/assets/app.js\");")}},
  };
  for (const Case& c : cases) {
    auto served = serve(c.path);
    ASSERT_TRUE(served && served->csp) << c.path;
    auto d = directives(*served->csp);
    EXPECT_EQ(d.size(), 4u) << *served->csp;
    EXPECT_EQ(d["script-src"], expected_script_src(c.inline_hashes)) << c.path;
    EXPECT_EQ(d["style-src"], "'self' 'unsafe-inline'") << c.path;
    EXPECT_EQ(d["default-src"], "'self'");
    EXPECT_EQ(d["img-src"], "'self' data:");
  }
}

// hash_count picks how many of the three hashes are passed, so 2 leaves out the style hash. Script
// hashes extend script-src and style hashes extend style-src, and 'self' is appended after
// existing sources when absent. An excluded directive stays as configured, and script-src is
// created when script hashes exist but it is not configured.
TEST(Assets, PolicyHeaderRules) {
  const shell::ScriptHash hashes[] = {{shell::HashKind::script, "'sha256-a'"},
                                      {shell::HashKind::script, "'sha256-b'"},
                                      {shell::HashKind::style, "'sha256-s'"}};
  struct Case {
    std::unordered_map<std::string, std::string> csp;
    std::vector<std::string> excluded;
    std::size_t hash_count;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {{{"script-src", "'self' https://cdn"}},
       {},
       2,
       {{"script-src", "'self' https://cdn 'sha256-a' 'sha256-b'"}}},
      {{{"script-src", "https://cdn"}}, {}, 1, {{"script-src", "https://cdn 'self' 'sha256-a'"}}},
      {{{"script-src", "https://cdn"}}, {"script-src"}, 2, {{"script-src", "https://cdn"}}},
      {{{"default-src", "'self'"}}, {}, 0, {{"default-src", "'self'"}}},
      {{{"style-src", "'self' 'unsafe-inline'"}},
       {"style-src"},
       3,
       {{"style-src", "'self' 'unsafe-inline'"}, {"script-src", "'self' 'sha256-a' 'sha256-b'"}}},
      {{{"style-src", "'unsafe-inline'"}},
       {},
       3,
       {{"style-src", "'unsafe-inline' 'self' 'sha256-s'"},
        {"script-src", "'self' 'sha256-a' 'sha256-b'"}}},
  };
  for (const Case& c : cases) {
    shell::SecurityPolicy policy{c.csp, c.excluded};
    std::string header = shell::csp_header(policy, std::span(hashes).first(c.hash_count),
                                           std::span<const std::string>{});
    EXPECT_EQ(directives(header), c.expected) << header;
  }
}

// A hand-made table: one good page with nonce placeholders, damaged streams.
std::vector<std::uint8_t> compressed(std::string_view text) {
  return asset_table::brotli_compress(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 5);
}
const std::string kNoncePage =
    std::string("<script nonce=\"") + std::string(shell::kScriptNoncePlaceholder) +
    "\"></script><script nonce=\"" + std::string(shell::kScriptNoncePlaceholder) + "\"></script>";
const std::vector<std::uint8_t> kGoodPage = compressed(kNoncePage);
const std::vector<std::uint8_t> kGoodScript = compressed("let a = 1;");
// Dropping the last byte makes the stream end early.
const std::vector<std::uint8_t> kTruncated(kGoodScript.begin(), kGoodScript.end() - 1);
// One extra byte after a complete stream, so data is left over after decoding.
const std::vector<std::uint8_t> kTrailing = [] {
  auto v = kGoodScript;
  v.push_back(0);
  return v;
}();
const std::vector<std::uint8_t> kGarbage = {0xff, 0xff, 0xff, 0xff};
const shell::AssetEntry kEntries[] = {
    {"/index.html", kGoodPage},  {"/good.js", kGoodScript}, {"/truncated.js", kTruncated},
    {"/trailing.js", kTrailing}, {"/garbage.js", kGarbage},
};
const shell::ScriptHash kHashes[] = {{shell::HashKind::script, "'sha256-x'"}};
const shell::AssetEntry* find_entry(std::string_view key) {
  for (const auto& e : kEntries)
    if (e.key == key) return &e;
  return nullptr;
}
const shell::EmbeddedAssets kHandMade{kEntries, kHashes, {}, &find_entry, nullptr};

// An entry that fails to decode counts as missing: get returns nothing, and serving its key falls
// back to /index.html.
TEST(Assets, DamagedStreamsCountAsAbsent) {
  shell::AssetTable table(kHandMade);
  shell::SecurityPolicy policy{{{"default-src", "'self'"}}, {}};
  EXPECT_TRUE(table.get("/good.js"));
  for (const char* key : {"/truncated.js", "/trailing.js", "/garbage.js"}) {
    EXPECT_FALSE(table.get(key)) << key;
    auto served = shell::serve_asset(table, policy, key);
    ASSERT_TRUE(served) << key;
    EXPECT_EQ(served->key, "/index.html") << key;
  }
}

// Each placeholder gets its own nonce, and two serves of the same page get different ones. The
// response's script-src lists the nonces in page order, between 'self' and the hashes.
TEST(Assets, NoncePlaceholdersGetFreshNumbers) {
  shell::AssetTable table(kHandMade);
  shell::SecurityPolicy policy{{{"default-src", "'self'"}}, {}};
  auto first = shell::serve_asset(table, policy, "/");
  auto second = shell::serve_asset(table, policy, "/");
  ASSERT_TRUE(first && second);
  std::string page(first->bytes.begin(), first->bytes.end());
  EXPECT_EQ(page.find(shell::kScriptNoncePlaceholder), std::string::npos);
  auto script_src = directives(*first->csp)["script-src"];
  // 'self', the two nonces in page order, then the hashes.
  std::vector<std::string> sources;
  // Splits on single spaces. std::min turns npos into the string's end, so the last source is
  // included.
  for (std::size_t i = 0, end; i < script_src.size(); i = end + 1) {
    end = std::min(script_src.find(' ', i), script_src.size());
    sources.push_back(script_src.substr(i, end - i));
  }
  ASSERT_EQ(sources.size(), 4u) << script_src;
  EXPECT_EQ(sources[0], "'self'");
  EXPECT_EQ(sources[3], "'sha256-x'");
  // Each source reads 'nonce-value'. Skipping 7 characters (the quote and nonce-) and dropping the
  // closing quote leaves the value.
  std::string n1 = sources[1].substr(7, sources[1].size() - 8);
  std::string n2 = sources[2].substr(7, sources[2].size() - 8);
  EXPECT_EQ(page, "<script nonce=\"" + n1 + "\"></script><script nonce=\"" + n2 + "\"></script>");
  EXPECT_NE(n1, n2);
  EXPECT_NE(*first->csp, *second->csp);
}

// When even the fallback page cannot be decoded, serving fails with the requested path in the
// message.
TEST(Assets, NothingServableIsAnError) {
  const shell::AssetEntry broken[] = {{"/index.html", kGarbage}};
  // The lookup lambda captures nothing, so it reaches the local entries through this static span.
  static std::span<const shell::AssetEntry> entries;
  entries = broken;
  shell::EmbeddedAssets assets{broken,
                               {},
                               {},
                               [](std::string_view key) -> const shell::AssetEntry* {
                                 for (const auto& e : entries)
                                   if (e.key == key) return &e;
                                 return nullptr;
                               },
                               nullptr};
  auto served = shell::serve_asset(shell::AssetTable(assets), {}, "/x");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "asset not found: /x");
  // Valid %XX sequences are decoded, while a bad pair and a truncated one are kept as written.
  EXPECT_EQ(shell::percent_decode("%41%zz%4"), "A%zz%4");
}

}  // namespace
}  // namespace shell_test
