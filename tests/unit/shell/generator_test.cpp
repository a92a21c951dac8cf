// The asset-table build step: a round trip over a small directory, and the
// table it generated for the test site at build time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "generator.hpp"
#include "shell_fixture.hpp"
#include "support/scratch.hpp"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

// Copies the decoded bytes into a std::string so they can be compared directly with file text,
// which is also read as a string.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Maps each regular file below dir to its text, skipping directories. The key is "/" plus the path
// relative to dir in forward-slash form, so dir/sub/dir/a.js becomes "/sub/dir/a.js", the same key
// form the table uses.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    files["/" + fs::relative(e.path(), dir).generic_string()] = zf::test::file_text(e.path());
  }
  return files;
}

TEST(Generator, RoundTrip) {
  zf::test::TempDir dir{"zf-asset-gen"};
  auto write = [&](const std::string& relative, const std::string& bytes) {
    zf::test::put_file(dir.path() / relative, bytes);
  };
  std::string binary;
  // 3000 non-text bytes, starting with a zero byte, check that arbitrary binary content survives
  // compression and decoding.
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 7919) % 256);
  write("index.html", "<html><head><script type=\"module\" src=\"/a.js\"></script></head></html>");
  write("page.html", "<script>one()</script><p>x</p><script>two()</script>");
  write("sub/dir/a.js", "export default 1;\n");
  write("b.js", "console.log('b');\n");
  write("empty.txt", "");
  write("blob.bin", binary);

  auto table = asset_table::build_table(dir.path(), 5);
  // The build reports failure as a value whose error() text is printed, not as an exception.
  ASSERT_TRUE(table) << table.error();
  auto files = files_below(dir.path());
  std::vector<std::string> keys;
  for (const auto& e : table->entries) keys.push_back(e.key);
  // Entries come out in byte order of their keys. "/b.js" precedes "/blob.bin" because '.' sorts
  // before 'l', and "/sub/dir/a.js" is last because 's' follows 'p'.
  EXPECT_EQ(keys, (std::vector<std::string>{"/b.js", "/blob.bin", "/empty.txt", "/index.html",
                                            "/page.html", "/sub/dir/a.js"}));
  // Every entry must decode back to its file's exact bytes and record that file's size. The page
  // flag is set exactly for keys ending in ".html".
  for (const auto& e : table->entries) {
    auto decoded = shell::brotli_decode(e.compressed);
    ASSERT_TRUE(decoded) << e.key;
    EXPECT_EQ(text_of(*decoded), files[e.key]) << e.key;
    EXPECT_EQ(e.size, files[e.key].size()) << e.key;
    EXPECT_EQ(e.page, e.key.ends_with(".html")) << e.key;
  }
  // The expected list holds hashes of both .js files, sorted, because script_hashes is compared as
  // a sorted list.
  std::vector<std::string> scripts = {independent_hash(files["/sub/dir/a.js"]),
                                      independent_hash(files["/b.js"])};
  std::sort(scripts.begin(), scripts.end());
  EXPECT_EQ(table->script_hashes, scripts);
  // 8 characters of "'sha256-", plus 44 Base64 characters for a 32-byte digest, plus the closing
  // quote, gives 53.
  EXPECT_EQ(scripts[0].size(), 53u);
  // In the sorted order above, index 4 is "/page.html". Its two inline bodies must be hashed in
  // document order, and index 3, "/index.html", has only a script with src.
  const auto& page = table->entries[4];
  EXPECT_EQ(page.inline_hashes,
            (std::vector<std::string>{independent_hash("one()"), independent_hash("two()")}));
  EXPECT_TRUE(table->entries[3].inline_hashes.empty());

  // In the expected lines, the first figure matches each key's index in entries (0 for "/b.js", 3
  // for "/index.html"). The second is 0 for the first page and -1 for the script.
  std::string gperf = asset_table::gperf_input(*table);
  EXPECT_NE(gperf.find("\"/index.html\", 3, 0\n"), std::string::npos) << gperf;
  EXPECT_NE(gperf.find("\"/b.js\", 0, -1\n"), std::string::npos) << gperf;
}

TEST(Generator, MissingDirectory) {
  // The one-argument call still has to reject a path that does not exist, with the path in the
  // message.
  auto table = asset_table::build_table("/nonexistent/zf-asset-gen");
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error(), "not a directory: /nonexistent/zf-asset-gen");
}

TEST(Generator, InlineScripts) {
  // Only inline bodies are hashed. A src attribute, in any case and quoted or not, yields nothing,
  // and so do commented-out scripts and a "<scripts>" tag. A '>' inside a quoted attribute does
  // not end the tag, srcdoc is not src, and bodies keep their whitespace.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"<script>a()</script>", {"a()"}},
      {"<script src=\"x.js\"></script>", {}},
      {"<script type=module SRC=x.js></script>", {}},
      {"<script type=\"module\">b</script><SCRIPT>c</SCRIPT>", {"b", "c"}},
      {"<!-- <script>x</script> --><script>y</script>", {"y"}},
      {"<scripts>no</scripts>", {}},
      {"<script data-x=\"a>b\">d</script>", {"d"}},
      {"<script srcdoc=\"1\">e</script>", {"e"}},
      {"<script>\n  multi\n  line\n</script>", {"\n  multi\n  line\n"}},
  };
  // Expected hashes are built in case order, so the result must follow document order, not sorted
  // order.
  for (const auto& [html, bodies] : cases) {
    std::vector<std::string> expected;
    for (const auto& b : bodies) expected.push_back(independent_hash(b));
    EXPECT_EQ(asset_table::inline_script_hashes(html), expected) << html;
  }
}

// The build embedded tests/unit/shell/site through gperf.
TEST(Generator, EmbeddedSiteMatchesItsFiles) {
  // site_assets is the table compiled into the test binary. find on an entry's own key must return
  // a pointer to that very entry.
  const shell::EmbeddedAssets& assets = zf_test::site_assets();
  auto files = files_below(kSiteDir);
  std::set<std::string> keys;
  for (const auto& e : assets.entries) {
    keys.insert(std::string(e.key));
    EXPECT_EQ(assets.find(e.key), &e) << e.key;
    auto decoded = shell::brotli_decode(e.data);
    ASSERT_TRUE(decoded) << e.key;
    EXPECT_EQ(text_of(*decoded), files[std::string(e.key)]) << e.key;
  }
  std::set<std::string> file_keys;
  std::vector<std::string> scripts;
  // The map iterates in key order. The .js hashes gathered here are sorted afterwards to match
  // script_hashes.
  for (const auto& [key, bytes] : files) {
    file_keys.insert(key);
    if (key.ends_with(".js")) scripts.push_back(independent_hash(bytes));
  }
  // Compared as sets, so the embedded table may neither miss a file on disk nor hold an extra one.
  EXPECT_EQ(keys, file_keys);
  std::sort(scripts.begin(), scripts.end());
  std::vector<std::string> embedded;
  for (const auto& h : assets.script_hashes) embedded.emplace_back(h.text);
  EXPECT_EQ(embedded, scripts);

  // Lookups must be exact. A missing leading slash, a near-miss extension, trailing space or
  // slash, different case, or the empty key must all find nothing.
  for (const char* absent : {"", "index.html", "/index.htm", "/index.html ", "/INDEX.HTML",
                             "/index.html/", "/assets/app.jsx"})
    EXPECT_EQ(assets.find(absent), nullptr) << absent;
  // about.html carries two inline-script hashes and index.html none. A script is not a page, and
  // the site has exactly three pages.
  ASSERT_NE(assets.find_page("/about.html"), nullptr);
  EXPECT_EQ(assets.find_page("/about.html")->hashes.size(), 2u);
  ASSERT_NE(assets.find_page("/index.html"), nullptr);
  EXPECT_TRUE(assets.find_page("/index.html")->hashes.empty());
  EXPECT_EQ(assets.find_page("/assets/app.js"), nullptr);
  EXPECT_EQ(assets.pages.size(), 3u);
}

}  // namespace
}  // namespace shell_test
