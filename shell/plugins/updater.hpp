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

#include "plugins/http.hpp"
#include "plugins/updater_package.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"
#include "shell/semver.hpp"

namespace shell::updater {

inline constexpr std::string_view kPluginName = "updater";

// ---- minisign ----

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, kPublicKeyBytes> key{};
};

// The configured key: Base64 of a minisign public-key file (a comment line,
// then the key line).
Result<PublicKey> parse_public_key(std::string_view base64_file);

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, kSignatureBytes> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, kSignatureBytes> global_signature{};
};

// A minisign signature file: untrusted comment, signature line, trusted
// comment, global signature.
Result<Signature> parse_signature(std::string_view file_text);

// The key id as minisign prints it.
std::string key_id_text(std::span<const std::uint8_t, kKeyIdBytes> key_id);

// Checks the download against the manifest's signature (Base64 of the
// signature file): the key id, the signature over the file and the global
// signature over the signature and the trusted comment, which must name
// `file_name` ("timestamp:<n>\tfile:<name>", as minisign writes it): the
// offered version's package, so that an older signed file cannot be passed
// off as another release.
Status verify(std::span<const std::uint8_t> data, std::string_view signature_base64,
              const PublicKey& key, std::string_view file_name);

// The file a trusted comment names, if it has minisign's own form.
std::optional<std::string> signed_file_name(std::string_view trusted_comment);

// ---- the manifest ----

// "linux-x86_64" on this build's architecture.
inline std::string_view default_target() {
  return build_machine().target;
}

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // Base64 of the signature file
};

// The release the manifest offers for `target`, or none when its version is
// not newer than `current`.
Result<std::optional<Release>> evaluate_manifest(std::string_view body, const Version& current,
                                                 std::string_view target);

// ---- the updater ----

// A package is one program, not an image of the whole system.
inline constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{512} << 20;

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
// system's tools.
using Installer =
    std::function<Status(const std::filesystem::path& verified, const Package& expected)>;

class Updater {
 public:
  explicit Updater(Config config, Installer installer = {});

  // Null when up to date, else {"rid", "currentVersion", "version", "date", "body"}.
  Result<Json> check(const http::Owner& owner = nullptr);
  // Downloads and verifies.
  Status download(std::uint64_t rid, const ProgressSink& progress,
                  const http::Owner& owner = nullptr);
  Status download_and_install(std::uint64_t rid, const ProgressSink& progress,
                              const http::Owner& owner = nullptr);
  // Forgets the offered update under `rid`; false when unknown.
  bool close(std::uint64_t rid, const http::Owner& owner);

 private:
  struct Update {
    Release release;
  };
  Status admit(const Url& url) const;
  // admit, and within the release hosts, without user information.
  Status admit_download(const Url& url) const;
  // Downloads the update's file into the download folder and checks its
  // signature; the file is then `installer`'s to run, and removed in any case.
  Status fetch_verified(std::uint64_t rid, const ProgressSink& progress, const http::Owner& owner,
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
