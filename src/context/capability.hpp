#pragma once
// The front end's four windows' grants, resolved when the program was built.
#include "shell/access.hpp"

namespace zf {

shell::ResolvedCapability build_capability();

}  // namespace zf
