/*
 * Checks the configured endpoints for a newer release, streams its package into a private file
 * under a size limit, checks the signature over the mapped bytes, and optionally hands the open
 * file to an installer. check stores the offered release in updates_ under the asking page's owner
 * and returns its rid. download and download_and_install look the release up by that rid and owner
 * and share fetch_verified, and close drops it. plugin maps three page commands onto these. It
 * reads the configuration at setup; when that configuration is missing or broken, it keeps the
 * updater null and remembers the reason.
 */
#include "plugins/updater.hpp"

#include "shell/assets.hpp"
#include "shell/base64.hpp"
#include "shell/json.hpp"
#include "shell/log.hpp"
#include "shell/posix_io.hpp"
#include "shell/semver.hpp"
#include "shell/xdg.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace shell::updater {
namespace {

// A download is "download-<pid>-XXXXXX" in the download folder.
constexpr std::string_view kDownloadPrefix = "download-";
constexpr std::string_view kLogTarget = "shell::updater";

// Views the bytes as characters without copying; the view is valid only as long as the span's
// storage.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// The folder, created private to the user, or made so if it is not.
Status private_folder(const std::filesystem::path& folder) {
  // lstat does not follow a symbolic link, so a link at the folder's path fails the directory
  // check instead of redirecting the download.
  if (auto made = make_private_folders(folder); !made) return made;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return fail("cannot use " + folder.string() + ": " + errno_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    return fail(folder.string() + " is not a folder of this user");
  // Any group or other permission bit (mask 077) triggers a chmod to 0700; a folder already
  // private is left untouched.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return fail("cannot make " + folder.string() + " private: " + errno_text(errno));
  return {};
}

// A file that is removed when it goes out of scope.
struct DownloadFile {
  // Set only after mkostemp succeeds, so the destructor never unlinks a name it did not create;
  // the file is unlinked on every return from fetch_verified, success included.
  std::string path;
  int fd = -1;
  ~DownloadFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// The downloaded bytes, mapped for the signature check.
class Mapping {
 public:
  // A zero size skips mmap, which rejects zero-length mappings; ok() is then true and bytes()
  // empty.
  Mapping(int fd, std::size_t size) : size_(size) {
    if (size_ == 0) return;
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    // On failure data_ stays null and ok() is false; the caller reads errno right away, while it
    // still holds mmap's error.
    if (at != MAP_FAILED) data_ = static_cast<const std::uint8_t*>(at);
  }
  ~Mapping() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  bool ok() const { return size_ == 0 || data_ != nullptr; }
  std::span<const std::uint8_t> bytes() const { return {data_, data_ ? size_ : 0}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

// Only endpoints and pubkey are read here; an empty endpoints array is accepted and later makes
// check fail with "no update endpoint is configured".
Result<Config> config_from_json(const Json& settings, std::string current_version,
                                std::string package_name) {
  if (!settings.is_object()) return fail("the updater settings are not an object");
  Config config;
  config.current_version = std::move(current_version);
  config.package_name = std::move(package_name);
  auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array())
    return fail("the updater settings have no endpoints");
  for (const Json& endpoint : *endpoints) {
    if (!endpoint.is_string()) return fail("an updater endpoint is not a text");
    config.endpoints.push_back(endpoint.get<std::string>());
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string())
    return fail("the updater settings have no public key");
  config.pubkey = pubkey->get<std::string>();
  return config;
}

// ---- installing ----

Result<std::filesystem::path> download_dir(std::string_view identifier) {
  auto base = xdg_base_dir("XDG_CACHE_HOME", ".cache");
  if (!base) return fail("could not determine the cache folder: " + base.error());
  // The download folder is "<cache>/<identifier>/updates", where the cache is the folder that
  // xdg_base_dir resolves.
  return *base / identifier / "updates";
}

void remove_stale_downloads(const std::filesystem::path& folder) {
  remove_leftovers(folder, kDownloadPrefix);
}

// ---- the updater ----

Updater::Updater(Config config, Installer installer)
    : config_(std::move(config)), installer_(std::move(installer)) {
  // The default installer computes the system package tools once, when the updater is built, and
  // captures them.
  if (!installer_)
    installer_ = [tools = system_package_tools(config_.package_name)](
                     const VerifiedDownload& download, const Package& expected) {
      return install_package(download, expected, tools);
    };
  // With no release hosts given, downloads are allowed only from the endpoints' own hosts;
  // endpoints that do not parse or have no host add none.
  if (config_.release_hosts.empty()) {
    for (const std::string& endpoint : config_.endpoints)
      if (auto url = parse_url(endpoint); url && !url->host.empty())
        config_.release_hosts.push_back(url->host);
  }
  // URL hosts are lower-case.
  for (std::string& host : config_.release_hosts)
    std::ranges::transform(host, host.begin(), [](unsigned char c) { return std::tolower(c); });
}

Status Updater::admit(const Url& url) const {
  // Plain http is admitted only with insecure_transport; every other scheme is refused.
  if (url.scheme == "https" || (config_.insecure_transport && url.scheme == "http")) return {};
  return fail("the updater only uses https: " + url.href);
}

Status Updater::admit_download(const Url& url) const {
  // The URL is not repeated: its user information may hold a password.
  if (!url.username.empty() || !url.password.empty())
    return fail("the update download's URL carries user information");
  if (auto secure = admit(url); !secure) return secure;
  // Only the host is compared, case-insensitively through the lowering in the constructor; the
  // port is not part of the match.
  if (std::ranges::find(config_.release_hosts, url.host) == config_.release_hosts.end())
    return fail("the update download " + url.href + " is not on a release host");
  return {};
}

// Endpoints are tried in order and the first one that yields a valid manifest decides, whether it
// offers an update or not. Failures are remembered, but only the last is returned. For example, a
// 503 from the first and a manifest with no newer version from the second gives null.
Result<Json> Updater::check(const ResourceOwner& owner) {
  auto current = parse_version(config_.current_version);
  if (!current)
    return fail("the running version is not a semantic version: " + config_.current_version);
  if (config_.endpoints.empty()) return fail("no update endpoint is configured");
  std::string last_error;
  for (const std::string& endpoint : config_.endpoints) {
    auto url = parse_url(endpoint);
    if (!url) {
      last_error = "invalid update endpoint: " + endpoint;
      continue;
    }
    http::Transfer transfer;
    transfer.headers = {{"Accept", "application/json"}};
    transfer.admit = [this](const Url& u) { return admit(u); };
    transfer.deadline = config_.check_deadline;
    auto response = http::perform(*url, transfer);
    if (!response) {
      last_error = response.error();
      continue;
    }
    if (!is_success(response->status)) {
      last_error =
          "the update endpoint " + url->href + " answered " + std::to_string(response->status);
      continue;
    }
    auto release = evaluate_manifest(text_of(response->body), *current, config_.target);
    if (!release) {
      last_error = release.error();
      continue;
    }
    // No newer release: null goes back to the page and nothing is stored.
    if (!*release) return Json(nullptr);
    Json out = {{"currentVersion", config_.current_version},
                {"version", (*release)->version},
                {"date", (*release)->date ? Json(*(*release)->date) : Json(nullptr)},
                {"body", (*release)->notes ? Json(*(*release)->notes) : Json(nullptr)}};
    auto update = std::make_shared<Update>();
    update->release = std::move(**release);
    // The rid is bound to this owner, so another page cannot download or close it.
    out["rid"] = updates_.add(owner, std::move(update));
    return out;
  }
  return fail(last_error);
}

Status Updater::fetch_verified(std::uint64_t rid, const ProgressSink& progress,
                               const ResourceOwner& owner, const Installer* installer) {
  auto found = updates_.get(owner, rid);
  if (!found) return fail("invalid update id " + std::to_string(rid));
  Update& update = **found;
  // The key is checked before anything is fetched.
  auto key = parse_public_key(config_.pubkey);
  if (!key) return fail(key.error());
  auto url = parse_url(update.release.url);
  if (!url) return fail("invalid update URL: " + update.release.url);
  if (auto admitted = admit_download(*url); !admitted) return admitted;
  if (config_.package_name.empty()) return fail("the program's package name is not known");
  // The signature is checked against the package file name built from this name, version and
  // architecture, so a validly signed package for something else is rejected.
  const Package expected{config_.package_name, update.release.version, config_.architecture};
  if (config_.download_dir.empty()) return fail("no folder for the update download");
  if (auto ready = private_folder(config_.download_dir); !ready) return fail(ready.error());

  // Streamed to a private file: never all in memory, and removed however
  // this ends (a crash leaves it to remove_stale_downloads).
  DownloadFile file;
  std::string pattern = (config_.download_dir /
                         (std::string(kDownloadPrefix) + std::to_string(::getpid()) + "-XXXXXX"))
                            .string();
  // mkostemp rewrites the XXXXXX in the buffer in place, which is why the pattern's own storage is
  // passed and then kept as the path.
  file.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (file.fd < 0) return fail("failed to create the download file: " + errno_text(errno));
  file.path = std::move(pattern);

  auto emit = [&](Json event) {
    if (progress) progress(event);
  };
  const std::uint64_t limit = config_.max_download_bytes;
  const std::string too_large =
      "the update download " + url->href + " is larger than " + std::to_string(limit) + " bytes";
  std::uint64_t received = 0;
  std::optional<std::string> problem;
  bool success = false;
  http::Transfer transfer;
  transfer.headers = {{"Accept", "application/octet-stream"}};
  transfer.admit = [this](const Url& u) { return admit_download(u); };
  // A declared length over the limit is caught here before any byte is written; non-2xx answers
  // send no Started event.
  transfer.on_start = [&](long status, std::optional<std::uint64_t> length) {
    success = is_success(status);
    if (success && length && *length > limit) problem = too_large;
    if (success && !problem)
      emit({{"event", "Started"}, {"contentLength", length ? Json(*length) : Json()}});
  };
  transfer.on_data = [&](std::span<const std::uint8_t> piece) {
    if (problem) return false;
    // The body of a non-2xx answer is consumed and discarded; the status check after perform
    // reports it.
    if (!success) return true;  // an error page: not the update
    // Written as a subtraction because received never exceeds limit: with limit 100, received 90
    // and a piece of 20, 20 > 10 stops the transfer.
    if (piece.size() > limit - received) {
      problem = too_large;
      return false;
    }
    if (int error = write_all(file.fd, text_of(piece)); error != 0) {
      problem = "failed to write the update download: " + errno_text(error);
      return false;
    }
    received += piece.size();
    emit({{"event", "Progress"}, {"chunkLength", piece.size()}});
    return true;
  };
  auto response = http::perform(*url, transfer);
  // Checked before the response, since a false return from on_data makes perform fail with a less
  // specific error.
  if (problem) return fail(*problem);
  if (!response) return fail(response.error());
  if (!is_success(response->status))
    return fail("the update download " + response->url + " answered " +
                std::to_string(response->status));
  emit({{"event", "Finished"}});
  auto signature_file = decode_base64(update.release.signature);
  if (!signature_file) return fail("the update's signature is not valid Base64");
  // Every received byte went through write_all, so the file holds exactly `received` bytes to map.
  Mapping mapped(file.fd, static_cast<std::size_t>(received));
  if (!mapped.ok()) return fail("failed to read the update download: " + errno_text(errno));
  const std::string_view signature = text_of(*signature_file);
  if (auto verified = verify_file(mapped.bytes(), signature, *key, package_file_name(expected));
      !verified)
    return fail(verified.error());
  // A plain download ends here; the verified file is still removed by DownloadFile on return.
  if (!installer) return {};
  // The installer gets the open file and the bytes checked here, never the
  // file's name: the user's own processes may rename anything in its folder.
  return (*installer)({.fd = file.fd, .bytes = mapped.bytes(), .signature_file = signature},
                      expected);
}

Status Updater::download(std::uint64_t rid, const ProgressSink& progress,
                         const ResourceOwner& owner) {
  return fetch_verified(rid, progress, owner, nullptr);
}

Status Updater::download_and_install(std::uint64_t rid, const ProgressSink& progress,
                                     const ResourceOwner& owner) {
  return fetch_verified(rid, progress, owner, &installer_);
}

// True only when the rid existed for this owner and is now removed.
bool Updater::close(std::uint64_t rid, const ResourceOwner& owner) {
  return updates_.take(owner, rid).has_value();
}

// ---- plugin ----

Plugin plugin(std::optional<Config> config) {
  // Shared by the plugin's closures; `given` is moved out once at setup, and `problem` is what the
  // commands report while updater is null.
  struct State {
    std::optional<Config> given;
    std::shared_ptr<Updater> updater;
    std::string problem = "the updater is not configured";
  };
  auto state = std::make_shared<State>();
  state->given = std::move(config);
  Plugin out;
  out.name = std::string(kPluginName);
  out.setup = [state](AppHandle& app) -> Status {
    // A configuration passed to plugin takes precedence over the application's plugin settings.
    std::optional<Config> config = std::move(state->given);
    if (!config) {
      const auto& settings = app.context().plugin_config;
      if (auto it = settings.find(std::string(kPluginName)); it != settings.end()) {
        auto read = config_from_json(it->second, app.context().version, app.context().package_name);
        if (read)
          config = std::move(*read);
        else
          state->problem = read.error();
      }
    }
    // A missing or broken configuration disables updates, not the program.
    if (!config) return {};
    if (config->download_dir.empty()) {
      auto folder = download_dir(app.context().identifier);
      if (!folder) {
        state->problem = folder.error();
        return {};
      }
      config->download_dir = std::move(*folder);
    }
    // Leftover downloads from earlier runs are removed at every setup, before the updater exists.
    remove_stale_downloads(config->download_dir);
    state->updater = std::make_shared<Updater>(std::move(*config));
    return {};
  };
  out.close_resource = [state](const ResourceOwner& owner, std::uint64_t rid) {
    // False when there is no updater, as for any unknown rid.
    return state->updater && state->updater->close(rid, owner);
  };
  out.invoke = [state](Invoke& call) -> bool {
    const std::string& name = call.command();
    const bool check = name == "plugin:updater|check";
    const bool download = name == "plugin:updater|download";
    const bool install = name == "plugin:updater|download_and_install";
    // False tells the caller the command is not this plugin's.
    if (!check && !download && !install) return false;
    ResourceOwner owner = call.page();
    return run_blocking(call, [state, owner, check, install](Invoke& c) -> Result<Json> {
      auto done = [&]() -> Result<Json> {
        if (!state->updater) return fail(state->problem);
        if (check) return state->updater->check(owner);
        auto rid = c.arg<std::uint64_t>("rid");
        if (!rid) return fail(rid.error());
        auto channel = c.arg<Channel>("onEvent");
        if (!channel) return fail(channel.error());
        // The send result is ignored: a page that stops listening does not stop the download.
        ProgressSink progress = [channel = *channel](const Json& event) {
          (void)channel.send(event);
        };
        Status installed = install ? state->updater->download_and_install(*rid, progress, owner)
                                   : state->updater->download(*rid, progress, owner);
        if (!installed) return fail(installed.error());
        return Json(nullptr);
      }();
      // The page shows no reason; the program's log keeps it.
      if (!done && check)
        log::write(log::Level::warn, kLogTarget, "Update check failed: " + done.error());
      else if (!done)
        log::write(log::Level::error, kLogTarget, "Update failed: " + done.error());
      return done;
    });
  };
  return out;
}

}  // namespace shell::updater
