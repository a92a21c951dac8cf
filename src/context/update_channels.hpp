#pragma once
// The release channels' download servers, by the host names that
// get_update_channel compares an endpoint's host with.
#include <array>
#include <string_view>

#include "context/build_settings.hpp"

namespace zf {

struct UpdateChannelHost {
  std::string_view channel;
  std::string_view host;  // lower-case, as a parsed URL's host is
};

inline constexpr std::array<UpdateChannelHost, 3> UPDATE_CHANNEL_HOSTS{{
    {"stable", build_settings::kHostStable},
    {"testing", build_settings::kHostTesting},
    {"unstable", build_settings::kHostUnstable},
}};

}  // namespace zf
