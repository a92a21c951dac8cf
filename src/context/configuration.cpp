/*
 * Copies the generated configuration tables into an AppConfiguration and parses the two texts that
 * need it: the development URL and the plugin settings JSON. If either fails to parse, the whole
 * build fails; everything else is copied as it is.
 */
#include "context/configuration.hpp"

#include "context/app_config.hpp"

namespace zf {

namespace {

// Only the listed options are copied; every other WindowOptions field keeps its default.
WindowDefinition window_definition(const generated::Window& window) {
  WindowDefinition definition;
  definition.label = window.label;
  definition.create = window.create;
  definition.url = window.url;
  definition.title = window.title;
  definition.width = window.width;
  definition.height = window.height;
  definition.min_width = window.min_width;
  definition.min_height = window.min_height;
  return definition;
}

}  // namespace

Result<AppConfiguration> build_configuration() {
  using namespace generated;
  AppConfiguration config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = kIdentifier;
  for (const auto& window : kWindows) config.windows.push_back(window_definition(window));

  for (const auto& directive : kCspDirectives) {
    config.security.csp.emplace(directive.name, directive.sources);
  }
  config.security.csp_modification_exclusions.assign(kCspModificationExclusions.begin(),
                                                     kCspModificationExclusions.end());

  auto dev_url = shell::parse_url(kDevUrl);
  if (!dev_url) return fail("invalid development server URL: " + std::string(kDevUrl));
  config.dev_url = std::move(*dev_url);
  config.frontend_dist = kFrontendDist;
  config.bundle_icons.assign(kBundleIcons.begin(), kBundleIcons.end());

  // The third argument turns off exceptions, so malformed text comes back as a discarded value. A
  // valid value that is not an object, such as an array, is rejected as well.
  auto plugins = shell::Json::parse(kPluginsJson, nullptr, false);
  if (plugins.is_discarded() || !plugins.is_object()) {
    return fail("invalid plugin configuration");
  }
  // Each top-level key becomes one plugin entry, with its settings copied.
  for (auto& [name, settings] : plugins.items()) config.plugins.emplace(name, settings);
  return config;
}

}  // namespace zf
