#include "plugins/updater.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/base64.hpp"
#include "support/scratch.hpp"
#include "unit/plugins/loopback_server.hpp"
#include "unit/plugins/updater_signing.hpp"
#include "unit/shell/shell_fixture.hpp"

namespace {

using plugins_test::HttpAnswer;
using plugins_test::HttpRequest;
using plugins_test::LoopbackServer;
using shell::Json;
using namespace updater_test;

// Stands for the package in the download tests (the install is faked there).
const std::string kInstaller = "!<arch>\ndebian-binary   a package's bytes\n";
const std::string kOffered = "zelto-finder_1.1.0_amd64.deb";

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(UpdaterSignature, AGoodSignaturePassesInBothForms) {
  KeyPair key;
  for (bool prehashed : {true, false}) {
    auto file = sign(kInstaller, key, prehashed ? SignOptions() : legacy());
    EXPECT_TRUE(
        updater::verify(bytes_of(kInstaller), file.manifest_form(), public_key(key), "installer"))
        << prehashed;
  }
  // CRLF line ends are the same file.
  auto file = sign(kInstaller, key);
  std::string crlf = file.untrusted + "\r\n" + file.signature_line + "\r\n" + file.trusted +
                     "\r\n" + file.global_line + "\r\n";
  EXPECT_TRUE(updater::verify(bytes_of(kInstaller), b64(crlf), public_key(key), "installer"));
}

TEST(UpdaterSignature, TheTrustedCommentMustNameTheExpectedFile) {
  KeyPair key;
  const std::string other = "the update's signature is for the file ";
  const std::string unnamed = "the update's signature names no file, so not installer";
  struct Case {
    std::string comment;
    std::string error;  // empty: accepted
  } cases[] = {
      {"timestamp:1700000000\tfile:installer", ""},
      {"timestamp:1700000000\tfile:installer\thashed", ""},
      {"timestamp:1600000000\tfile:installer-1.0.0", other + "installer-1.0.0, not for installer"},
      {"timestamp:1600000000\tfile:installer-1.0.0\thashed",
       other + "installer-1.0.0, not for installer"},
      {"timestamp:1600000000\tfile:", unnamed},
      // Without a file name a signature would pass for every release.
      {"a comment of the publisher's own", unnamed},
      {"file:installer", unnamed},
      {"timestamp:\tfile:installer", unnamed},
      {"", unnamed},
  };
  for (const auto& c : cases) {
    SignOptions options;
    options.trusted_comment = c.comment;
    auto verified =
        updater::verify(bytes_of(kInstaller), sign(kInstaller, key, options).manifest_form(),
                        public_key(key), "installer");
    EXPECT_EQ(bool(verified), c.error.empty()) << c.comment;
    if (!verified) {
      EXPECT_EQ(verified.error(), c.error) << c.comment;
    }
  }
}

TEST(UpdaterSignature, EveryMismatchIsRefused) {
  KeyPair key;
  KeyPair stranger;
  const auto good = sign(kInstaller, key);
  auto other_id = key.id;
  other_id[0] ^= 1;

  auto altered_comment = good;
  altered_comment.trusted = "trusted comment: timestamp:1800000000\tfile:installer";
  auto altered_global = good;
  {
    auto bytes = *shell::decode_base64(good.global_line);
    bytes[10] ^= 0x40;
    altered_global.global_line = b64(bytes);
  }
  // Signed by another key that claims the configured key's id.
  auto forged = sign(kInstaller, stranger, claiming(key.id));

  struct Case {
    std::string name;
    std::string data;
    std::string signature;
    std::string error;
  } cases[] = {
      {"wrong key id", kInstaller, sign(kInstaller, key, claiming(other_id)).manifest_form(),
       "the update was signed with the key " + updater::key_id_text(other_id) +
           ", not with the configured key " + updater::key_id_text(key.id)},
      {"altered file", kInstaller + " ", good.manifest_form(),
       "the update's signature does not match the downloaded file"},
      {"other signer", kInstaller, forged.manifest_form(),
       "the update's signature does not match the downloaded file"},
      {"altered trusted comment", kInstaller, altered_comment.manifest_form(),
       "the trusted comment of the update's signature is not signed by the configured key"},
      {"altered global signature", kInstaller, altered_global.manifest_form(),
       "the trusted comment of the update's signature is not signed by the configured key"},
      {"not Base64", kInstaller, "%%%", "the update's signature is not valid Base64"},
      {"three lines", kInstaller,
       b64(good.untrusted + "\n" + good.signature_line + "\n" + good.trusted + "\n"),
       "the update's signature is not a minisign signature"},
      {"no trusted comment prefix", kInstaller,
       b64(good.untrusted + "\n" + good.signature_line + "\ncomment: x\n" + good.global_line),
       "the update's signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto verified = updater::verify(bytes_of(c.data), c.signature, public_key(key), "installer");
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error(), c.error) << c.name;
  }

  // An unknown algorithm tag.
  auto line = *shell::decode_base64(good.signature_line);
  line[0] = 'X';
  auto unknown = good;
  unknown.signature_line = b64(line);
  auto verified =
      updater::verify(bytes_of(kInstaller), unknown.manifest_form(), public_key(key), "installer");
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "the update's signature uses an unsupported algorithm");
}

// Signed by minisign itself, as scripts/release signs (its key's secret half
// was discarded).
TEST(UpdaterSignature, MinisignsOwnSignatureOfAReleaseVerifies) {
  const std::filesystem::path folder = std::filesystem::path(ZF_FIXTURES_DIR) / "updater";
  const std::string file = "zelto-finder_1.0.5_amd64.deb";
  auto key = updater::parse_public_key(b64(zf::test::file_text(folder / "release.pub")));
  ASSERT_TRUE(key) << key.error();
  const auto data = zf::test::file_text(folder / file);
  const auto signature = b64(zf::test::file_text(folder / (file + ".minisig")));
  auto verified = updater::verify(bytes_of(data), signature, *key, file);
  EXPECT_TRUE(verified) << verified.error();
  auto other = updater::verify(bytes_of(data), signature, *key, "zelto-finder_1.0.6_amd64.deb");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "the update's signature is for the file " + file +
                               ", not for zelto-finder_1.0.6_amd64.deb");
}

TEST(UpdaterSignature, PublicKeyForms) {
  KeyPair key;
  auto parsed = updater::parse_public_key(key.config_pubkey());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->key_id, key.id);
  EXPECT_EQ(parsed->key, key.pk);
  for (const std::string& bad : {std::string("not base64!"), b64("just one line\n"),
                                 b64("untrusted comment: x\n" + b64("Ed short") + "\n"),
                                 b64("untrusted comment: x\n" + b64(std::string(42, 'E')) + "\n")})
    EXPECT_FALSE(updater::parse_public_key(bad)) << bad;
}

TEST(UpdaterManifest, OffersOnlyANewerRelease) {
  const auto current = *shell::parse_version("1.0.4");
  Json manifest = {{"version", "1.1.0"},
                   {"notes", "Fixes"},
                   {"pub_date", "2024-05-01T10:00:00Z"},
                   {"platforms",
                    {{"linux-x86_64", {{"url", "https://dl.example/a"}, {"signature", "c2ln"}}},
                     {"windows-x86_64", {{"url", 5}}}}}};
  auto release = updater::evaluate_manifest(manifest.dump(), current, "linux-x86_64");
  ASSERT_TRUE(release) << release.error();
  ASSERT_TRUE(*release);
  EXPECT_EQ((*release)->version, "1.1.0");
  EXPECT_EQ((*release)->notes, "Fixes");
  EXPECT_EQ((*release)->date, "2024-05-01T10:00:00Z");
  EXPECT_EQ((*release)->url, "https://dl.example/a");
  EXPECT_EQ((*release)->signature, "c2ln");

  // Not newer: up to date, whatever the rest holds.
  for (std::string version : {"1.0.4", "1.0.4+rebuild", "1.0.4-rc.1", "0.9.0"}) {
    auto same =
        updater::evaluate_manifest(Json{{"version", version}}.dump(), current, "linux-x86_64");
    ASSERT_TRUE(same) << version << ": " << same.error();
    EXPECT_FALSE(*same) << version;
  }
}

TEST(UpdaterManifest, ParsingErrors) {
  const auto current = *shell::parse_version("1.0.4");
  auto entry = [](Json value) { return Json{{"linux-x86_64", std::move(value)}}; };
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"{not json", "the update manifest is not JSON: syntax error at byte 3"},
      {std::string(100000, '[') + std::string(100000, ']'),
       "the update manifest is not JSON: nested deeper than 256 levels"},
      {"[1]", "the update manifest is not an object"},
      {Json{{"notes", "x"}}.dump(), "the update manifest has no version"},
      {Json{{"version", 2}}.dump(), "the version of the update manifest is not a text"},
      {Json{{"version", "v2.0.0"}}.dump(),
       "the update manifest's version is not a semantic version: v2.0.0"},
      {Json{{"version", "2.0.0"}}.dump(), "the update manifest has no platforms"},
      {Json{{"version", "2.0.0"}, {"platforms", Json::object()}}.dump(),
       "the update manifest has no release for linux-x86_64"},
      {Json{{"version", "2.0.0"}, {"platforms", entry({{"signature", "s"}})}}.dump(),
       "the update manifest's entry for linux-x86_64 has no url"},
      {Json{{"version", "2.0.0"}, {"platforms", entry({{"url", "u"}, {"signature", 1}})}}.dump(),
       "the signature of the update manifest's entry for linux-x86_64 is not a text"},
      {Json{{"version", "2.0.0"}, {"notes", 3}, {"platforms", entry({{"url", "u"}})}}.dump(),
       "the notes of the update manifest is not a text"},
  };
  for (const auto& c : cases) {
    auto release = updater::evaluate_manifest(c.body, current, "linux-x86_64");
    ASSERT_FALSE(release) << c.body;
    EXPECT_EQ(release.error(), c.error) << c.body;
  }
}

TEST(UpdaterConfig, ReadsEndpointsAndKey) {
  auto config = updater::config_from_json({{"active", true},
                                           {"dialog", false},
                                           {"endpoints", {"https://a.example/latest.json"}},
                                           {"pubkey", "KEY"}},
                                          "1.0.4");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->endpoints, std::vector<std::string>{"https://a.example/latest.json"});
  EXPECT_EQ(config->pubkey, "KEY");
  EXPECT_EQ(config->current_version, "1.0.4");
  EXPECT_FALSE(config->insecure_transport);
  EXPECT_FALSE(updater::config_from_json({{"pubkey", "KEY"}}, "1.0.4"));
  EXPECT_FALSE(updater::config_from_json({{"endpoints", Json::array()}}, "1.0.4"));
}

// The manifest and the installer on a loopback server.
class UpdaterLoopback : public ::testing::Test {
 protected:
  HttpAnswer answer(const HttpRequest& request) {
    if (request.path == "/latest.json") return {200, "OK", {}, manifest.dump()};
    if (request.path == "/trickle.json") {
      HttpAnswer slow{200, "OK", {}, manifest.dump()};
      slow.byte_pause = std::chrono::milliseconds(100);
      return slow;
    }
    if (request.path == "/installer" || request.path.ends_with(".deb"))
      return {200, "OK", {}, served};
    if (auto to = redirects.find(request.path); to != redirects.end())
      return {302, "Found", {{"Location", to->second}}, ""};
    return {404, "Not Found", {}, "missing"};
  }

  updater::Config config() {
    updater::Config c;
    c.download_dir = downloads;
    c.endpoints = {server.url("/latest.json")};
    c.pubkey = key.config_pubkey();
    c.current_version = "1.0.4";
    c.package_name = "zelto-finder";
    c.architecture = "amd64";
    c.insecure_transport = true;
    return c;
  }

  // Signed, as the release step does, for the offered version's package
  // unless `options` names another file.
  void offer(const std::string& version, const std::string& signed_data,
             std::optional<SignOptions> options = std::nullopt, const std::string& url = {}) {
    if (!options) {
      options.emplace();
      options->trusted_comment =
          "timestamp:1700000000\tfile:zelto-finder_" + version + "_amd64.deb\thashed";
    }
    manifest = {{"version", version},
                {"notes", "New things"},
                {"pub_date", "2024-05-01T10:00:00Z"},
                {"platforms",
                 {{std::string(updater::default_target()),
                   {{"url", url.empty() ? server.url("/installer") : url},
                    {"signature", sign(signed_data, key, *options).manifest_form()}}}}}};
  }

  KeyPair key;
  Json manifest;
  std::map<std::string, std::string> redirects;  // path → Location
  std::string served = kInstaller;
  LoopbackServer server{[this](const HttpRequest& r) { return answer(r); }};
  zf::test::TempDir cache;
  std::filesystem::path downloads = cache.path() / "com.zelto.finder" / "updates";
  std::vector<std::string> installed;
  std::vector<std::filesystem::path> installed_from;
  std::vector<updater::Package> installed_as;
  updater::Installer installer = [this](const updater::VerifiedDownload& download,
                                        const updater::Package& expected) -> shell::Status {
    installed.emplace_back(reinterpret_cast<const char*>(download.bytes.data()),
                           download.bytes.size());
    const auto file = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(download.fd));
    installed_from.push_back(file);
    installed_as.push_back(expected);
    // The signature that was checked goes with the bytes.
    EXPECT_NE(download.signature_file.find("trusted comment: "), std::string_view::npos);
    // Read by the package tool, never run.
    EXPECT_EQ(mode_of(file), 0600u);
    return {};
  };
};

TEST_F(UpdaterLoopback, ChecksDownloadsVerifiesThenInstalls) {
  offer("1.1.0", kInstaller);
  updater::Updater up(config(), installer);
  auto offered = up.check();
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_EQ((*offered)["currentVersion"], "1.0.4");
  EXPECT_EQ((*offered)["version"], "1.1.0");
  EXPECT_EQ((*offered)["date"], "2024-05-01T10:00:00Z");
  EXPECT_EQ((*offered)["body"], "New things");

  std::vector<Json> events;
  auto done = up.download_and_install((*offered)["rid"].get<std::uint64_t>(),
                                      [&](const Json& e) { events.push_back(e); });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(installed, std::vector<std::string>{kInstaller});
  EXPECT_EQ(installed_as, (std::vector<updater::Package>{{"zelto-finder", "1.1.0", "amd64"}}));
  // Read from a private folder of the user's cache, and gone afterwards.
  EXPECT_EQ(installed_from.at(0).parent_path(), downloads);
  EXPECT_EQ(mode_of(downloads), 0700u);
  EXPECT_TRUE(zf::test::file_names(downloads).empty());

  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"contentLength", kInstaller.size()}}));
  EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
  std::size_t total = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    total += events[i]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, kInstaller.size());
}

TEST_F(UpdaterLoopback, ADownloadOverTheBoundIsRefusedAndLeavesNothing) {
  offer("1.1.0", kInstaller);
  auto bounded = config();
  bounded.max_download_bytes = kInstaller.size() - 1;
  updater::Updater up(bounded, installer);
  auto offered = up.check();
  ASSERT_TRUE(offered) << offered.error();
  for (int install = 0; install < 2; ++install) {
    auto rid = (*offered)["rid"].get<std::uint64_t>();
    auto done = install ? up.download_and_install(rid, {}) : up.download(rid, {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "the update download " + server.url("/installer") + " is larger than " +
                                std::to_string(kInstaller.size() - 1) + " bytes");
    EXPECT_TRUE(zf::test::file_names(downloads).empty());
  }
  EXPECT_TRUE(installed.empty());
}

TEST_F(UpdaterLoopback, ASignatureOfAnotherVersionOrOfNoFileIsRefused) {
  // 1.0.3's package with its own, good signature, offered as 99.0.0 under
  // its own name: the offered version is bound to what was signed.
  SignOptions old_release;
  old_release.trusted_comment = "timestamp:1600000000\tfile:zelto-finder_1.0.3_amd64.deb\thashed";
  SignOptions unnamed;
  unnamed.trusted_comment = "a comment of the publisher's own";
  struct Case {
    std::string name;
    SignOptions options;
    std::string error;
  } cases[] = {
      {"replay", old_release,
       "the update's signature is for the file zelto-finder_1.0.3_amd64.deb, not for "
       "zelto-finder_99.0.0_amd64.deb"},
      {"no file", unnamed,
       "the update's signature names no file, so not zelto-finder_99.0.0_amd64.deb"},
  };
  updater::Updater up(config(), installer);
  for (const auto& c : cases) {
    offer("99.0.0", kInstaller, c.options, server.url("/zelto-finder_1.0.3_amd64.deb"));
    auto offered = up.check();
    ASSERT_TRUE(offered) << offered.error();
    auto done = up.download_and_install((*offered)["rid"].get<std::uint64_t>(), {});
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    EXPECT_TRUE(zf::test::file_names(downloads).empty());
  }
  EXPECT_TRUE(installed.empty());

  // The same bytes signed for the offered version install.
  offer("99.0.0", kInstaller, std::nullopt, server.url("/zelto-finder_1.0.3_amd64.deb"));
  auto again = up.check();
  ASSERT_TRUE(again) << again.error();
  auto done = up.download_and_install((*again)["rid"].get<std::uint64_t>(), {});
  EXPECT_TRUE(done) << done.error();
  EXPECT_EQ(installed_as.at(0).version, "99.0.0");
}

TEST_F(UpdaterLoopback, TheDownloadStaysOnTheReleaseHosts) {
  // The endpoint's host is 127.0.0.1; "localhost" reaches the same server
  // under another host name.
  const std::string port = std::to_string(server.port());
  const std::string other_host = "http://localhost:" + port;
  redirects["/moved-off"] = other_host + "/" + kOffered;
  redirects["/moved-on"] = server.url("/" + kOffered);
  struct Case {
    std::string name;
    std::string url;
    std::string error;  // empty: allowed
    std::vector<std::string> served;
  } cases[] = {
      {"the endpoint's host", server.url("/" + kOffered), "", {"/" + kOffered}},
      {"a redirect within the host", server.url("/moved-on"), "", {"/moved-on", "/" + kOffered}},
      {"another host",
       other_host + "/" + kOffered,
       "the update download " + other_host + "/" + kOffered + " is not on a release host",
       {}},
      {"user information",
       "http://download.example@127.0.0.1:" + port + "/" + kOffered,
       "the update download's URL carries user information",
       {}},
      {"a password",
       "http://u:secret@127.0.0.1:" + port + "/" + kOffered,
       "the update download's URL carries user information",
       {}},
      {"a redirect off the host",
       server.url("/moved-off"),
       "the update download " + other_host + "/" + kOffered + " is not on a release host",
       {"/moved-off"}},
  };
  for (const auto& c : cases) {
    offer("1.1.0", kInstaller, std::nullopt, c.url);
    updater::Updater up(config(), installer);
    auto offered = up.check();
    ASSERT_TRUE(offered) << offered.error();
    const auto before = server.paths().size();
    std::vector<Json> events;
    auto done = up.download_and_install((*offered)["rid"].get<std::uint64_t>(),
                                        [&](const Json& e) { events.push_back(e); });
    EXPECT_EQ(bool(done), c.error.empty()) << c.name;
    if (!done) {
      EXPECT_EQ(done.error(), c.error) << c.name;
      EXPECT_TRUE(events.empty()) << c.name;  // not a byte written
    }
    auto paths = server.paths();
    EXPECT_EQ(
        std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end()),
        c.served)
        << c.name;
    EXPECT_TRUE(zf::test::file_names(downloads).empty()) << c.name;
  }
  EXPECT_EQ(installed.size(), 2u);

  // A listed release host admits a download from it.
  auto listed = config();
  listed.release_hosts = {"LOCALHOST"};
  offer("1.1.0", kInstaller, std::nullopt, other_host + "/" + kOffered);
  updater::Updater up(listed, installer);
  auto offered = up.check();
  ASSERT_TRUE(offered) << offered.error();
  auto done = up.download_and_install((*offered)["rid"].get<std::uint64_t>(), {});
  EXPECT_TRUE(done) << done.error();
}

TEST_F(UpdaterLoopback, DownloadsThatACrashLeftAreRemovedAtTheNextStart) {
  // The process id of an earlier run that is gone.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  zf::test::ScopedEnv cache_home("XDG_CACHE_HOME", cache.path().string());
  auto context = shell_test::test_context();
  const auto folder = cache.path() / context.identifier / "updates";
  const std::string running = "download-" + std::to_string(::getpid()) + "-abcdef";
  std::filesystem::create_directories(folder);
  for (const std::string& name :
       {"download-" + std::to_string(dead) + "-Xy12zQ", running, std::string("notes.txt")})
    zf::test::put_file(folder / name, "x");

  auto without_folder = config();
  without_folder.download_dir.clear();  // the plugin takes the user's cache
  shell::Builder builder;
  builder.plugin(updater::plugin(without_folder));
  shell_test::TestApp app(std::move(builder), context);
  EXPECT_EQ(zf::test::file_names(folder), (std::set<std::string>{running, "notes.txt"}));
}

TEST_F(UpdaterLoopback, UpToDateIsNull) {
  offer("1.0.4", kInstaller);
  updater::Updater up(config(), installer);
  auto offered = up.check();
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_TRUE(offered->is_null());
}

TEST_F(UpdaterLoopback, ATamperedDownloadNeverRuns) {
  offer("1.1.0", kInstaller);
  served = kInstaller + "rm -rf \"$HOME\"\n";
  updater::Updater up(config(), installer);
  auto offered = up.check();
  ASSERT_TRUE(offered) << offered.error();
  auto rid = (*offered)["rid"].get<std::uint64_t>();
  for (int install = 0; install < 2; ++install) {
    auto done = install ? up.download_and_install(rid, {}) : up.download(rid, {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "the update's signature does not match the downloaded file");
  }
  EXPECT_TRUE(installed.empty());
}

TEST_F(UpdaterLoopback, ADownloadThatFailsSendsNoProgress) {
  offer("1.1.0", kInstaller);
  manifest["platforms"][std::string(updater::default_target())]["url"] = server.url("/gone");
  updater::Updater up(config(), installer);
  auto offered = up.check();
  ASSERT_TRUE(offered);
  std::vector<Json> events;
  auto done = up.download_and_install((*offered)["rid"].get<std::uint64_t>(),
                                      [&](const Json& e) { events.push_back(e); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the update download " + server.url("/gone") + " answered 404");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(installed.empty());
}

TEST_F(UpdaterLoopback, OnlyHttpsUnlessInsecureTransportIsAllowed) {
  offer("1.1.0", kInstaller);
  auto strict = config();
  strict.insecure_transport = false;
  updater::Updater up(strict, installer);
  auto offered = up.check();
  ASSERT_FALSE(offered);
  EXPECT_EQ(offered.error(), "the updater only uses https: " + server.url("/latest.json"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdaterLoopback, TheNextEndpointIsTriedWhenOneFails) {
  offer("1.1.0", kInstaller);
  auto c = config();
  c.endpoints.insert(c.endpoints.begin(), server.url("/missing.json"));
  updater::Updater up(c, installer);
  auto offered = up.check();
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_EQ((*offered)["version"], "1.1.0");

  c.endpoints = {server.url("/missing.json")};
  auto failed = updater::Updater(c, installer).check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the update endpoint " + server.url("/missing.json") + " answered 404");
}

// A byte now and then never stalls the transfer: only the deadline ends it,
// and the next endpoint still gets its turn.
TEST_F(UpdaterLoopback, AReleaseListThatTricklesEndsAtTheDeadline) {
  offer("1.1.0", kInstaller);
  auto c = config();
  c.check_deadline = std::chrono::milliseconds(700);
  c.endpoints = {server.url("/trickle.json")};
  auto failed = updater::Updater(c, installer).check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the request for url (" + server.url("/trickle.json") +
                                ") did not finish within 700 ms");

  c.endpoints.push_back(server.url("/latest.json"));
  auto offered = updater::Updater(c, installer).check();
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_EQ((*offered)["version"], "1.1.0");
}

TEST_F(UpdaterLoopback, AnUpdateIdBelongsToItsPage) {
  offer("1.1.0", kInstaller);
  updater::Updater up(config(), installer);
  auto page = std::make_shared<int>(0);
  auto offered = up.check(page);
  ASSERT_TRUE(offered);
  auto rid = (*offered)["rid"].get<std::uint64_t>();
  EXPECT_FALSE(up.download_and_install(rid, {}, std::make_shared<int>(1)));
  EXPECT_TRUE(installed.empty());
  EXPECT_TRUE(up.download_and_install(rid, {}, page));
}

}  // namespace
