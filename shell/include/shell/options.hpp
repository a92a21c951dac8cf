#pragma once
// Reads an options object a page sent, key by key: missing and null keys are
// left out, a value of the wrong type is a problem, and the first problem is
// the one reported.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/channel.hpp"
#include "shell/result.hpp"

namespace shell {

class OptionReader {
 public:
  // A problem reads "<lead>`<key>`<link><expected>", e.g. lead "invalid
  // menu options: " and link " must be ".
  OptionReader(const Json& options, std::string lead, std::string link);

  // The value under `key`; null when missing, null, or not in an object.
  const Json* find(std::string_view key) const;
  std::optional<std::string> text(std::string_view key);
  std::optional<bool> flag(std::string_view key);
  std::optional<double> number(std::string_view key);
  std::optional<std::uint64_t> count(std::string_view key);  // a non-negative integer
  std::optional<Channel> channel(std::string_view key, const std::shared_ptr<Page>& page);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  template <class T>
  std::optional<T> read(std::string_view key, bool (Json::*is)() const noexcept,
                        std::string_view expected);
  void problem(std::string_view key, std::string_view expected);

  const Json& options_;
  std::string lead_;
  std::string link_;
  std::string error_;
};

}  // namespace shell
