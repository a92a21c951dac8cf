#pragma once
// Standard, padded Base64 as the wire and minisign files carry it; anything
// else (other alphabets, whitespace, missing padding) is refused.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell {

std::string encode_base64(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace shell
