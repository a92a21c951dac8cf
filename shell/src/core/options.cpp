/*
 * Reads typed, optional values from a JSON object. A key that is absent or null, or options that
 * are not an object at all, count as not given. A value of the wrong type yields nullopt and
 * records a problem, and only the first problem is kept as the error, built as lead, then the
 * quoted key, then link, then what was expected.
 */
#include "shell/options.hpp"

namespace shell {

OptionReader::OptionReader(const Json& options, std::string lead, std::string link)
    : options_(options), lead_(std::move(lead)), link_(std::move(link)) {}

const Json* OptionReader::find(std::string_view key) const {
  if (!options_.is_object()) return nullptr;
  auto it = options_.find(key);
  return it == options_.end() || it->is_null() ? nullptr : &*it;
}

void OptionReader::problem(std::string_view key, std::string_view expected) {
  // Later problems are dropped, so the error names the first bad key read.
  if (error_.empty()) error_ = lead_ + "`" + std::string(key) + "`" + link_ + std::string(expected);
}

template <class T>
std::optional<T> OptionReader::read(std::string_view key, bool (Json::*is)() const noexcept,
                                    std::string_view expected) {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  // The member-function pointer picks the kind test, such as is_string, so one body serves every
  // typed reader below.
  if (((*v).*is)()) return v->get<T>();
  problem(key, expected);
  return std::nullopt;
}

std::optional<std::string> OptionReader::text(std::string_view key) {
  return read<std::string>(key, &Json::is_string, "a string");
}

std::optional<bool> OptionReader::flag(std::string_view key) {
  return read<bool>(key, &Json::is_boolean, "a boolean");
}

std::optional<double> OptionReader::number(std::string_view key) {
  return read<double>(key, &Json::is_number, "a number");
}

std::optional<std::uint64_t> OptionReader::count(std::string_view key) {
  // Only unsigned JSON numbers pass, so -1 or 1.5 is recorded as a problem.
  return read<std::uint64_t>(key, &Json::is_number_unsigned, "a non-negative integer");
}

std::optional<Channel> OptionReader::channel(std::string_view key,
                                             const std::shared_ptr<Page>& page) {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  if (auto id = channel_id(*v)) return Channel(page, *id);
  problem(key, "a channel");
  return std::nullopt;
}

}  // namespace shell
