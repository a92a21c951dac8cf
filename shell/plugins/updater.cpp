#include "plugins/updater.hpp"

#include "shell/assets.hpp"
#include "shell/base64.hpp"
#include "shell/json.hpp"
#include "shell/posix_io.hpp"
#include "shell/semver.hpp"
#include "shell/xdg.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace shell::updater {
namespace {

// A download is "download-<pid>-XXXXXX" in the download folder.
constexpr std::string_view kDownloadPrefix = "download-";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kPublicKeyLineBytes = kAlgorithmBytes + kKeyIdBytes + kPublicKeyBytes;
constexpr std::size_t kSignatureLineBytes = kAlgorithmBytes + kKeyIdBytes + kSignatureBytes;

// Lines without their line ends; one final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
std::array<std::uint8_t, N> take(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return fail(std::string("the ") + key + " of the update manifest is not a text");
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const Json& object, const std::string& where, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fail(where + " has no " + key);
  if (!it->is_string()) return fail(std::string("the ") + key + " of " + where + " is not a text");
  return it->get<std::string>();
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// The folder, created private to the user, or made so if it is not.
Status private_folder(const std::filesystem::path& folder) {
  if (auto made = make_private_folders(folder); !made) return made;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return fail("cannot use " + folder.string() + ": " + errno_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    return fail(folder.string() + " is not a folder of this user");
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return fail("cannot make " + folder.string() + " private: " + errno_text(errno));
  return {};
}

// A file that is removed when it goes out of scope.
struct DownloadFile {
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
  Mapping(int fd, std::size_t size) : size_(size) {
    if (size_ == 0) return;
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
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

// ---- minisign ----

std::string key_id_text(std::span<const std::uint8_t, kKeyIdBytes> key_id) {
  // minisign prints the id as a little-endian 64-bit number in hex.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = kKeyIdBytes; i-- > 0;) {
    out.push_back(digits[key_id[i] >> 4]);
    out.push_back(digits[key_id[i] & 0xf]);
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return fail("the updater's public key is not valid Base64");
  auto lines = lines_of(text_of(*file));
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail("the updater's public key is not a minisign public key");
  auto key = decode_base64(lines[1]);
  if (!key || key->size() != kPublicKeyLineBytes ||
      text_of(std::span(*key).first(kAlgorithmBytes)) != kLegacyAlgorithm)
    return fail("the updater's public key is not a minisign public key");
  PublicKey out;
  out.key_id = take<kKeyIdBytes>(*key, kAlgorithmBytes);
  out.key = take<kPublicKeyBytes>(*key, kAlgorithmBytes + kKeyIdBytes);
  return out;
}

Result<Signature> parse_signature(std::string_view file_text) {
  static const std::string malformed = "the update's signature is not a minisign signature";
  auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return fail(malformed);
  auto line = decode_base64(lines[1]);
  if (!line || line->size() != kSignatureLineBytes) return fail(malformed);
  std::string_view algorithm = text_of(std::span(*line).first(kAlgorithmBytes));
  Signature out;
  if (algorithm == kPrehashedAlgorithm)
    out.prehashed = true;
  else if (algorithm != kLegacyAlgorithm)
    return fail("the update's signature uses an unsupported algorithm");
  out.key_id = take<kKeyIdBytes>(*line, kAlgorithmBytes);
  out.signature = take<kSignatureBytes>(*line, kAlgorithmBytes + kKeyIdBytes);
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != kSignatureBytes) return fail(malformed);
  out.global_signature = take<kSignatureBytes>(*global, 0);
  return out;
}

std::optional<std::string> signed_file_name(std::string_view trusted_comment) {
  // minisign writes "timestamp:<n>\tfile:<name>", and since 0.10 a final
  // "\thashed" for a prehashed signature.
  constexpr std::string_view kTimestamp = "timestamp:";
  constexpr std::string_view kFile = "\tfile:";
  constexpr std::string_view kHashed = "\thashed";
  if (!trusted_comment.starts_with(kTimestamp)) return std::nullopt;
  const auto at = trusted_comment.find(kFile);
  if (at == std::string_view::npos) return std::nullopt;
  const auto stamp = trusted_comment.substr(kTimestamp.size(), at - kTimestamp.size());
  if (stamp.empty() || !std::ranges::all_of(stamp, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  auto name = trusted_comment.substr(at + kFile.size());
  if (name.ends_with(kHashed)) name.remove_suffix(kHashed.size());
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

Status verify(std::span<const std::uint8_t> data, std::string_view signature_base64,
              const PublicKey& key, std::string_view file_name) {
  if (sodium_init() < 0) return fail("the signature check is unavailable");
  auto file = decode_base64(signature_base64);
  if (!file) return fail("the update's signature is not valid Base64");
  auto signature = parse_signature(text_of(*file));
  if (!signature) return fail(signature.error());
  if (signature->key_id != key.key_id)
    return fail("the update was signed with the key " + key_id_text(signature->key_id) +
                ", not with the configured key " + key_id_text(key.key_id));

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> signed_bytes = data;
  if (signature->prehashed) {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    signed_bytes = digest;
  }
  if (crypto_sign_verify_detached(signature->signature.data(), signed_bytes.data(),
                                  signed_bytes.size(), key.key.data()) != 0)
    return fail("the update's signature does not match the downloaded file");

  // The trusted comment is only trusted through the global signature.
  std::vector<std::uint8_t> global(signature->signature.begin(), signature->signature.end());
  global.insert(global.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
  if (crypto_sign_verify_detached(signature->global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return fail(
        "the trusted comment of the update's signature is not signed by the configured key");
  // A signature that names no file would pass for any release.
  auto named = signed_file_name(signature->trusted_comment);
  if (!named) return fail("the update's signature names no file, so not " + std::string(file_name));
  if (*named != file_name)
    return fail("the update's signature is for the file " + *named + ", not for " +
                std::string(file_name));
  return {};
}

// ---- the manifest ----

Result<std::optional<Release>> evaluate_manifest(std::string_view body, const Version& current,
                                                 std::string_view target) {
  const std::string where = "the update manifest";
  auto read = parse_json(body);
  if (!read) return fail(where + " is not JSON: " + read.error());
  const Json& manifest = *read;
  if (!manifest.is_object()) return fail(where + " is not an object");
  auto version = required_text(manifest, where, "version");
  if (!version) return fail(version.error());
  auto parsed = parse_version(*version);
  if (!parsed) return fail(where + "'s version is not a semantic version: " + *version);
  if (compare(*parsed, current) <= 0) return std::optional<Release>();

  Release release;
  release.version = std::move(*version);
  auto notes = optional_text(manifest, "notes");
  if (!notes) return fail(notes.error());
  auto date = optional_text(manifest, "pub_date");
  if (!date) return fail(date.error());
  release.notes = std::move(*notes);
  release.date = std::move(*date);

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return fail(where + " has no platforms");
  auto entry = platforms->find(target);
  if (entry == platforms->end() || !entry->is_object())
    return fail(where + " has no release for " + std::string(target));
  const std::string entry_name = where + "'s entry for " + std::string(target);
  auto url = required_text(*entry, entry_name, "url");
  if (!url) return fail(url.error());
  auto signature = required_text(*entry, entry_name, "signature");
  if (!signature) return fail(signature.error());
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return std::optional<Release>(std::move(release));
}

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
  return *base / identifier / "updates";
}

void remove_stale_downloads(const std::filesystem::path& folder) {
  remove_leftovers(folder, kDownloadPrefix);
}

// ---- the updater ----

Updater::Updater(Config config, Installer installer)
    : config_(std::move(config)), installer_(std::move(installer)) {
  if (!installer_)
    installer_ = [tools = system_package_tools()](const std::filesystem::path& file,
                                                  const Package& expected) {
      return install_package(file, expected, tools);
    };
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
  if (url.scheme == "https" || (config_.insecure_transport && url.scheme == "http")) return {};
  return fail("the updater only uses https: " + url.href);
}

Status Updater::admit_download(const Url& url) const {
  // The URL is not repeated: its user information may hold a password.
  if (!url.username.empty() || !url.password.empty())
    return fail("the update download's URL carries user information");
  if (auto secure = admit(url); !secure) return secure;
  if (std::ranges::find(config_.release_hosts, url.host) == config_.release_hosts.end())
    return fail("the update download " + url.href + " is not on a release host");
  return {};
}

Result<Json> Updater::check(const http::Owner& owner) {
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
    if (!*release) return Json(nullptr);
    Json out = {{"currentVersion", config_.current_version},
                {"version", (*release)->version},
                {"date", (*release)->date ? Json(*(*release)->date) : Json(nullptr)},
                {"body", (*release)->notes ? Json(*(*release)->notes) : Json(nullptr)}};
    auto update = std::make_shared<Update>();
    update->release = std::move(**release);
    out["rid"] = updates_.add(owner, std::move(update));
    return out;
  }
  return fail(last_error);
}

Status Updater::fetch_verified(std::uint64_t rid, const ProgressSink& progress,
                               const http::Owner& owner, const Installer* installer) {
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
  const Package expected{config_.package_name, update.release.version, config_.architecture};
  if (config_.download_dir.empty()) return fail("no folder for the update download");
  if (auto ready = private_folder(config_.download_dir); !ready) return fail(ready.error());

  // Streamed to a private file: never all in memory, and removed however
  // this ends (a crash leaves it to remove_stale_downloads).
  DownloadFile file;
  std::string pattern = (config_.download_dir /
                         (std::string(kDownloadPrefix) + std::to_string(::getpid()) + "-XXXXXX"))
                            .string();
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
  transfer.on_start = [&](long status, std::optional<std::uint64_t> length) {
    success = is_success(status);
    if (success && length && *length > limit) problem = too_large;
    if (success && !problem)
      emit({{"event", "Started"}, {"contentLength", length ? Json(*length) : Json()}});
  };
  transfer.on_data = [&](std::span<const std::uint8_t> piece) {
    if (problem) return false;
    if (!success) return true;  // an error page: not the update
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
  if (problem) return fail(*problem);
  if (!response) return fail(response.error());
  if (!is_success(response->status))
    return fail("the update download " + response->url + " answered " +
                std::to_string(response->status));
  emit({{"event", "Finished"}});
  {
    Mapping mapped(file.fd, static_cast<std::size_t>(received));
    if (!mapped.ok()) return fail("failed to read the update download: " + errno_text(errno));
    if (auto verified =
            verify(mapped.bytes(), update.release.signature, *key, package_file_name(expected));
        !verified)
      return fail(verified.error());
  }
  if (!installer) return {};
  // Read by the package tool, never run: it stays a private, plain file.
  if (::close(std::exchange(file.fd, -1)) != 0)
    return fail("failed to write the update download: " + errno_text(errno));
  return (*installer)(file.path, expected);
}

Status Updater::download(std::uint64_t rid, const ProgressSink& progress,
                         const http::Owner& owner) {
  return fetch_verified(rid, progress, owner, nullptr);
}

Status Updater::download_and_install(std::uint64_t rid, const ProgressSink& progress,
                                     const http::Owner& owner) {
  return fetch_verified(rid, progress, owner, &installer_);
}

bool Updater::close(std::uint64_t rid, const http::Owner& owner) {
  return updates_.take(owner, rid).has_value();
}

// ---- plugin ----

Plugin plugin(std::optional<Config> config) {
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
    remove_stale_downloads(config->download_dir);
    state->updater = std::make_shared<Updater>(std::move(*config));
    return {};
  };
  out.close_resource = [state](const ResourceOwner& owner, std::uint64_t rid) {
    return state->updater && state->updater->close(rid, owner);
  };
  out.invoke = [state](Invoke& call) -> bool {
    const std::string& name = call.command();
    const bool check = name == "plugin:updater|check";
    const bool download = name == "plugin:updater|download";
    const bool install = name == "plugin:updater|download_and_install";
    if (!check && !download && !install) return false;
    http::Owner owner = call.page();
    return run_blocking(call, [state, owner, check, install](Invoke& c) -> Result<Json> {
      if (!state->updater) return fail(state->problem);
      if (check) return state->updater->check(owner);
      auto rid = c.arg<std::uint64_t>("rid");
      if (!rid) return fail(rid.error());
      auto channel = c.arg<Channel>("onEvent");
      if (!channel) return fail(channel.error());
      ProgressSink progress = [channel = *channel](const Json& event) {
        (void)channel.send(event);
      };
      Status done = install ? state->updater->download_and_install(*rid, progress, owner)
                            : state->updater->download(*rid, progress, owner);
      if (!done) return fail(done.error());
      return Json(nullptr);
    });
  };
  return out;
}

}  // namespace shell::updater
