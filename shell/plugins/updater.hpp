#pragma once
// The self-updater: reads the release manifest at the configured endpoint,
// offers a newer version, downloads its Debian package from a release host,
// verifies the download's minisign signature against the configured public
// key, bound to the offered version's package file, and only then installs
// it (updater_package.hpp).
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/http_transfer.hpp"
#include "plugins/minisign.hpp"
#include "plugins/update_manifest.hpp"
#include "plugins/updater_package.hpp"
#include "shell/app.hpp"
#include "shell/resources.hpp"
#include "shell/result.hpp"
#include "shell/semver.hpp"

namespace shell::updater {

inline constexpr std::string_view kPluginName = "updater";

// ---- the updater ----

inline constexpr std::uint64_t kMaxDownloadBytes = kMaxPackageBytes;

struct Config {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  std::string target = std::string(default_target());
  // The program's Debian package and architecture: the offered version's
  // file is "<package_name>_<version>_<architecture>.deb".
  std::string package_name;
  std::string architecture = std::string(default_architecture());
  // The hosts a download may come from (and be redirected to); empty means
  // the endpoints' hosts.
  std::vector<std::string> release_hosts;
  bool insecure_transport = false;  // plain http allowed (tests only)
  // Where downloads are written, private to the user; the plugin sets it to
  // download_dir(identifier) when empty.
  std::filesystem::path download_dir;
  std::uint64_t max_download_bytes = kMaxDownloadBytes;
  // One endpoint's release list, redirections included: a server that
  // trickles it must not keep the check busy for ever.
  std::chrono::milliseconds check_deadline = http::kRequestDeadline;
};

// "$XDG_CACHE_HOME/<identifier>/updates" ("~/.cache/..." by default): the
// temporary folder may be mounted noexec, the cache may not.
Result<std::filesystem::path> download_dir(std::string_view identifier);

// Removes the downloads that processes no longer running left in `folder`
// (a crash or a kill during an update).
void remove_stale_downloads(const std::filesystem::path& folder);

// The "updater" plugin settings: "endpoints" and "pubkey"; other keys are
// not the updater's.
Result<Config> config_from_json(const Json& settings, std::string current_version,
                                std::string package_name = {});

// Progress on the page's channel: {"event": "Started", "contentLength"},
// {"event": "Progress", "chunkLength"}, {"event": "Finished"}.
using ProgressSink = std::function<void(const Json&)>;

// Installs a verified download, which must be the package `expected`; the
// file is removed afterwards. The default is install_package with the
// system's tools and the program's install helper.
using Installer = std::function<Status(const VerifiedDownload& verified, const Package& expected)>;

class Updater {
 public:
  explicit Updater(Config config, Installer installer = {});

  // Null when up to date, else {"rid", "currentVersion", "version", "date", "body"}.
  Result<Json> check(const ResourceOwner& owner = nullptr);
  // Downloads and verifies.
  Status download(std::uint64_t rid, const ProgressSink& progress,
                  const ResourceOwner& owner = nullptr);
  Status download_and_install(std::uint64_t rid, const ProgressSink& progress,
                              const ResourceOwner& owner = nullptr);
  // Forgets the offered update under `rid`; false when unknown.
  bool close(std::uint64_t rid, const ResourceOwner& owner);

 private:
  struct Update {
    Release release;
  };
  Status admit(const Url& url) const;
  // admit, and within the release hosts, without user information.
  Status admit_download(const Url& url) const;
  // Downloads the update's file into the download folder and checks its
  // signature; the file is then `installer`'s to run, and removed in any case.
  Status fetch_verified(std::uint64_t rid, const ProgressSink& progress, const ResourceOwner& owner,
                        const Installer* installer);

  Config config_;
  Installer installer_;
  ResourceTable<std::shared_ptr<Update>> updates_;
};

// The plugin "updater" with check, download and download_and_install. The
// settings come from the application context's "updater" entry unless
// given here.
Plugin plugin(std::optional<Config> config = std::nullopt);

}  // namespace shell::updater
