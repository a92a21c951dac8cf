#pragma once
// Text helpers shared by the modules that read outside input.
#include <string>
#include <string_view>

namespace zf {

// Whether `cp` has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// `text` without leading and trailing Unicode White_Space (UTF-8 in and out).
std::string_view trim_unicode_white_space(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: each maximal ill-formed subsequence becomes one
// U+FFFD, well-formed sequences stay as they are.
std::string lossy_utf8(std::string_view bytes);

}  // namespace zf
