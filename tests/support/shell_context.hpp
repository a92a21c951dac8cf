#pragma once
// The context a test application starts from: the product's identity, one
// window "main" and the page policy; tests add assets and grants.
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace zf::test {

inline shell::Context base_context(std::string identifier = "com.zelto.finder") {
  shell::Context context;
  context.product_name = "Zelto Finder";
  context.version = "1.0.4";
  context.identifier = std::move(identifier);
  shell::WindowOptions main;
  main.label = "main";
  context.windows.push_back(main);
  context.security.csp = {{"default-src", "'self'"},
                          {"img-src", "'self' data:"},
                          {"style-src", "'self' 'unsafe-inline'"}};
  context.security.csp_modification_exclusions = {"style-src"};
  return context;
}

inline void grant(shell::ResolvedCapability& capability, const std::string& command,
                  std::vector<std::string> windows = {"main", "about", "scan", "update"}) {
  shell::GrantedCommand g;
  g.windows = std::move(windows);
  capability.allowed_commands[command].push_back(g);
}

}  // namespace zf::test
