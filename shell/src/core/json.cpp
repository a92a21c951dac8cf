#include "shell/json.hpp"

namespace shell {
namespace {

template <class Value>
Result<Value> parse_bounded(std::string_view text) {
  if (auto depth = check_json_depth(text); !depth) return fail(depth.error());
  try {
    return Value::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's own text quotes what it read; from a file that is not
    // the program's, that must not reach a page or a log.
    return fail("syntax error at byte " + std::to_string(e.byte));
  } catch (const nlohmann::json::exception&) {
    return fail("not JSON");
  }
}

}  // namespace

std::string json_depth_error() {
  return "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

Status check_json_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) return fail(json_depth_error());
        break;
      case ']':
      case '}':
        // Unbalanced closers are the parser's to report.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

Result<Json> parse_json(std::string_view text) {
  return parse_bounded<Json>(text);
}

Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text) {
  return parse_bounded<nlohmann::ordered_json>(text);
}

}  // namespace shell
