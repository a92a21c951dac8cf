/*
 * Checks the built application configuration part by part. It covers identity, the single main
 * window measured against a default window definition, and the content security policy. It also
 * covers the updater plugin settings with its signing key, development and packaging paths, and
 * the list of update hosts. config() builds the configuration once, and each test reads that copy.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "context/configuration.hpp"
#include "context/update_channels.hpp"
#include "shell/base64.hpp"

namespace {

// Decodes base64 into raw bytes held in a string, or gives nullopt when the text is not valid
// base64.
std::optional<std::string> base64_decode(std::string_view text) {
  auto bytes = shell::decode_base64(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

const zf::AppConfiguration& config() {
  static const auto built = *zf::build_configuration();
  return built;
}

TEST(Configuration, Identity) {
  EXPECT_EQ(config().product_name, "Zelto Finder");
  EXPECT_EQ(config().version, "1.0.4");
  EXPECT_EQ(config().identifier, "com.zelto.finder");
}

TEST(Configuration, OnlyTheMainWindowDifferingFromTheDefaultsInTitleAndMinimumSize) {
  ASSERT_EQ(config().windows.size(), 1u);
  const auto& main = config().windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_TRUE(main.create);
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Zelto Finder");
  EXPECT_EQ(main.width, 800);
  EXPECT_EQ(main.height, 600);
  EXPECT_EQ(main.min_width, 800);
  EXPECT_EQ(main.min_height, 480);

  // everything else as the shell's default window has it
  zf::WindowDefinition expected;
  expected.label = "main";
  expected.title = "Zelto Finder";
  expected.min_width = 800;
  expected.min_height = 480;
  EXPECT_EQ(main.url, expected.url);
  EXPECT_EQ(main.create, expected.create);
  EXPECT_EQ(main.width, expected.width);
  EXPECT_EQ(main.height, expected.height);
  EXPECT_FALSE(main.max_width || main.max_height || main.x || main.y);
  EXPECT_FALSE(main.center);
  EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable);
  EXPECT_TRUE(main.visible && main.focus && main.decorations);
  EXPECT_FALSE(main.maximized || main.fullscreen || main.always_on_top || main.skip_taskbar);
}

TEST(Configuration, ContentSecurityPolicy) {
  const std::map<std::string, std::string> expected = {{"default-src", "'self'"},
                                                       {"connect-src", "zelto: zelto://localhost"},
                                                       {"img-src", "'self' data:"},
                                                       {"style-src", "'self' 'unsafe-inline'"}};
  const auto& csp = config().security.csp;
  // Copied into an ordered map so the comparison ignores the order in which directives are stored.
  const std::map<std::string, std::string> actual(csp.begin(), csp.end());
  EXPECT_EQ(actual, expected);
  EXPECT_FALSE(csp.contains("script-src"));
  EXPECT_EQ(config().security.csp_modification_exclusions, (std::vector<std::string>{"style-src"}));
}

TEST(Configuration, UpdaterIsTheOnlyPluginWithSettings) {
  ASSERT_EQ(config().plugins.size(), 1u);
  const auto& updater = config().plugins.at("updater");
  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  // The expected keys are alphabetical, so this also fixes the order in which items() yields them.
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "dialog", "endpoints", "pubkey"}));
  EXPECT_EQ(updater["active"], true);
  EXPECT_EQ(updater["dialog"], false);

  ASSERT_TRUE(updater["endpoints"].is_array());
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  auto endpoint = shell::parse_url(updater["endpoints"][0].get<std::string>());
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->scheme, "https");
  // The update endpoint is on the first channel's host, which the last test shows is stable, and
  // on a path outside /vyr/.
  EXPECT_EQ(endpoint->host, zf::UPDATE_CHANNEL_HOSTS[0].host);
  EXPECT_EQ(endpoint->path, "/apps/finder/latest.json");
}

TEST(Configuration, UpdaterKeyIsAMinisignPublicKeyFile) {
  auto pubkey = config().plugins.at("updater")["pubkey"].get<std::string>();
  // A 55-character comment line and a 56-character key line, each with its newline, make 113
  // bytes, which base64 writes as 152 characters.
  EXPECT_EQ(pubkey.size(), 152u);
  auto file = base64_decode(pubkey);
  ASSERT_TRUE(file);
  auto newline = file->find('\n');
  ASSERT_NE(newline, std::string::npos);
  auto comment = file->substr(0, newline);
  auto key_line = file->substr(newline + 1);
  ASSERT_TRUE(key_line.ends_with('\n'));
  key_line.pop_back();
  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_TRUE(comment.starts_with(prefix)) << comment;
  auto key_id = comment.substr(prefix.size());
  ASSERT_EQ(key_id.size(), 16u);

  auto key = base64_decode(key_line);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 42u);  // "Ed", the 8-byte key id, the Ed25519 key
  EXPECT_EQ(key->substr(0, 2), "Ed");
  std::string hex;
  // The key id is in bytes 2 to 9. Writing them from last to first as upper-case hex must give the
  // comment's 16 digits, so the comment shows the id as a little-endian number.
  for (int i = 7; i >= 0; --i) {
    hex += fmt::format("{:02X}", static_cast<unsigned char>((*key)[2 + i]));
  }
  EXPECT_EQ(key_id, hex);
}

TEST(Configuration, DevelopmentServerAndPackaging) {
  EXPECT_EQ(config().dev_url.href, "http://localhost:1420/");
  EXPECT_EQ(config().frontend_dist, "../src-frontend/packages/zelto-finder/dist");
  const std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png",
                                          "icons/128x128@2x.png", "icons/icon.icns",
                                          "icons/icon.ico"};
  EXPECT_EQ(config().bundle_icons, icons);
  // The grandparent of ZF_FIXTURES_DIR holds the config directory, and each bundle icon must exist
  // there as a regular file.
  const auto config_dir =
      std::filesystem::path(ZF_FIXTURES_DIR).parent_path().parent_path() / "config";
  for (const auto& icon : icons) {
    EXPECT_TRUE(std::filesystem::is_regular_file(config_dir / icon)) << icon;
  }
}

TEST(UpdateChannelHosts, ThreeDistinctLowerCaseHosts) {
  const std::vector<std::string> channels = {"stable", "testing", "unstable"};
  for (std::size_t i = 0; i < zf::UPDATE_CHANNEL_HOSTS.size(); ++i) {
    const auto& [channel, host] = zf::UPDATE_CHANNEL_HOSTS[i];
    EXPECT_EQ(channel, channels[i]);
    // Parsing each host back unchanged shows it is a valid host already in lower case, and the
    // inner loop compares it with every earlier host so that none repeats.
    auto url = shell::parse_url("https://" + std::string(host) + "/");
    ASSERT_TRUE(url) << host;
    EXPECT_EQ(url->host, host);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(zf::UPDATE_CHANNEL_HOSTS[j].host, host);
  }
}

}  // namespace
