/*
 * Reads the update manifest's JSON and picks this target's release when the manifest's version is
 * newer than the running one. Checks run in a fixed order (JSON, object, version, newer, notes and
 * date, platforms, target entry, url, signature) and the first failure is returned. optional_text
 * treats a missing or null field as absent, while required_text rejects both and names the place
 * in its message.
 */
#include "plugins/update_manifest.hpp"

#include "shell/json.hpp"

namespace shell::updater {
namespace {

Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  // A missing key and an explicit null both give an empty optional, not an error.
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

}  // namespace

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
  // An equal or older version is a success with no release, and the platforms are not read at all,
  // so such a manifest may lack this target.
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
  // The same message covers a missing platforms key and one that is not an object.
  if (platforms == manifest.end() || !platforms->is_object())
    return fail(where + " has no platforms");
  auto entry = platforms->find(target);
  if (entry == platforms->end() || !entry->is_object())
    return fail(where + " has no release for " + std::string(target));
  // For target "linux-x86_64" a missing url reads "the update manifest's entry for linux-x86_64
  // has no url".
  const std::string entry_name = where + "'s entry for " + std::string(target);
  auto url = required_text(*entry, entry_name, "url");
  if (!url) return fail(url.error());
  auto signature = required_text(*entry, entry_name, "signature");
  if (!signature) return fail(signature.error());
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return std::optional<Release>(std::move(release));
}

}  // namespace shell::updater
