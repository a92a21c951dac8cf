#pragma once
// One IPC call as the shell hands it to a command handler: the name, the
// JSON arguments, who called, and the means to answer. Helpers extract
// arguments and states with the shell's error texts, and run a command
// synchronously (main thread) or as a task on the shell's runtime.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "shell/access.hpp"
#include "shell/channel.hpp"
#include "shell/result.hpp"
#include "shell/runtime.hpp"
#include "shell/state.hpp"

namespace shell {

class AppHandle;
namespace detail {
struct AppCore;
}

// The reply texts of the wire contract.
std::string ok_reply(const Json& value);
std::string err_reply(std::string_view error);

// One message a page sends: {"cmd": "<command>", "args": {...}}; absent or
// null arguments are an empty object.
struct IpcMessage {
  std::string command;
  Json args;
};

// Reads a page's message text; the error is the reply's text ("invalid IPC
// message: ...").
Result<IpcMessage> read_ipc_message(std::string_view text);

// Answers one call exactly once; copies share that. From any thread. A call
// whose last copy goes without an answer is rejected.
class Responder {
 public:
  Responder() = default;
  Responder(std::string command, std::function<void(std::string)> deliver);

  void resolve(const Json& value) const;
  // Answers with a value already written as JSON text, kept as written.
  void resolve_text(std::string_view json) const;
  void reject(std::string_view error) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class Invoke {
 public:
  Invoke(std::string command, Json args, CallOrigin origin, std::shared_ptr<Page> page,
         Responder responder, std::shared_ptr<detail::AppCore> app = nullptr,
         const CommandScope* scope = nullptr);

  const std::string& command() const { return command_; }
  const Json& args() const { return args_; }
  const CallOrigin& origin() const { return origin_; }
  const std::shared_ptr<Page>& page() const { return page_; }
  // The command scope of the grant that let the call through, or null.
  const CommandScope* scope() const { return scope_; }
  AppHandle app() const;

  // A required argument: missing, or of the wrong type, is the shell's
  // argument error naming the command and the key.
  template <class T>
  Result<T> arg(std::string_view key) const;
  // An optional argument: missing and null are both absent.
  template <class T>
  Result<std::optional<T>> optional_arg(std::string_view key) const;
  // A managed state, by type; the error names the parameter and the command.
  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view parameter) const;

  void resolve(const Json& value) const { responder_.resolve(value); }
  void resolve_text(std::string_view json) const { responder_.resolve_text(json); }
  void reject(std::string_view error) const { responder_.reject(error); }
  // Answers with a Result<T> or a Status (null on success).
  template <class R>
  void respond(R&& result) const;

  std::string arg_error(std::string_view key, std::string_view detail) const;
  std::string state_error(std::string_view parameter) const;

 private:
  Result<const Json*> raw_arg(std::string_view key) const;
  Result<std::int64_t> signed_arg(std::string_view key, const Json& value, std::int64_t min,
                                  std::int64_t max) const;
  Result<std::uint64_t> unsigned_arg(std::string_view key, const Json& value,
                                     std::uint64_t max) const;
  Result<Channel> channel_arg(std::string_view key, const Json& value) const;
  std::string type_error(std::string_view key, std::string_view expected, const Json& found) const;
  template <class T>
  Result<T> convert(std::string_view key, const Json& value) const;
  const StateRegistry* states() const;

  std::string command_;
  Json args_;
  CallOrigin origin_;
  std::shared_ptr<Page> page_;
  Responder responder_;
  std::shared_ptr<detail::AppCore> app_;
  const CommandScope* scope_ = nullptr;
};

// A command handler: true when it took the call (and will answer it).
using InvokeHandler = std::function<bool(Invoke&)>;

// Runs the body now, on this thread, and answers with its result.
// body(Invoke&) returns Result<T> or Status.
template <class Body>
bool run_sync(Invoke& call, Body&& body);

// Moves the call into a task on shell::runtime() and returns at once; the
// task answers when the body ends. body(Invoke&) returns Result<T>, Status,
// or an asio::awaitable of either.
template <class Body>
bool run_async(Invoke call, Body body);

// Runs a blocking body (a slow transfer, an installer) on a thread of its
// own, so that it never holds one of the runtime's workers; answers when it
// ends.
template <class Body>
bool run_blocking(Invoke call, Body body);

// ---- templates ----

template <class T>
Result<T> Invoke::convert(std::string_view key, const Json& value) const {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return fail(type_error(key, "a string", value));
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return fail(type_error(key, "a boolean", value));
    return value.get<bool>();
  } else if constexpr (std::is_same_v<T, Channel>) {
    return channel_arg(key, value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    auto n = signed_arg(key, value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (!n) return fail(n.error());
    return static_cast<T>(*n);
  } else if constexpr (std::is_integral_v<T>) {
    auto n = unsigned_arg(key, value, std::numeric_limits<T>::max());
    if (!n) return fail(n.error());
    return static_cast<T>(*n);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) return fail(type_error(key, "a number", value));
    return value.get<T>();
  } else {
    try {
      return value.get<T>();
    } catch (const std::exception& e) {
      return fail(arg_error(key, e.what()));
    }
  }
}

template <class T>
Result<T> Invoke::arg(std::string_view key) const {
  auto value = raw_arg(key);
  if (!value) return fail(value.error());
  if (*value == nullptr) return fail(arg_error(key, "missing required key"));
  return convert<T>(key, **value);
}

template <class T>
Result<std::optional<T>> Invoke::optional_arg(std::string_view key) const {
  auto value = raw_arg(key);
  if (!value) return fail(value.error());
  if (*value == nullptr || (*value)->is_null()) return std::optional<T>{};
  auto converted = convert<T>(key, **value);
  if (!converted) return fail(converted.error());
  return std::optional<T>(std::move(*converted));
}

template <class T>
Result<std::shared_ptr<T>> Invoke::state(std::string_view parameter) const {
  const StateRegistry* registry = states();
  std::shared_ptr<T> found = registry ? registry->get<T>() : nullptr;
  if (!found) return fail(state_error(parameter));
  return found;
}

template <class R>
void Invoke::respond(R&& result) const {
  if (!result) {
    reject(result.error());
  } else if constexpr (std::is_void_v<typename std::remove_cvref_t<R>::value_type>) {
    resolve(nullptr);
  } else if constexpr (std::is_same_v<typename std::remove_cvref_t<R>::value_type, JsonText>) {
    resolve_text(result->text);
  } else {
    resolve(Json(std::move(*result)));
  }
}

namespace detail {

template <class T>
struct is_awaitable : std::false_type {};
template <class T, class E>
struct is_awaitable<asio::awaitable<T, E>> : std::true_type {};

template <class Body>
asio::awaitable<void> run_call(Invoke call, Body body) {
  using R = std::invoke_result_t<Body&, Invoke&>;
  try {
    if constexpr (is_awaitable<R>::value) {
      call.respond(co_await body(call));
    } else {
      call.respond(body(call));
    }
  } catch (const std::exception& e) {
    call.reject(e.what());
  }
}

}  // namespace detail

template <class Body>
bool run_sync(Invoke& call, Body&& body) {
  try {
    call.respond(body(call));
  } catch (const std::exception& e) {
    call.reject(e.what());
  }
  return true;
}

template <class Body>
bool run_async(Invoke call, Body body) {
  runtime().spawn(detail::run_call(std::move(call), std::move(body)));
  return true;
}

template <class Body>
bool run_blocking(Invoke call, Body body) {
  std::thread([call = std::move(call), body = std::move(body)]() mutable {
    run_sync(call, body);
  }).detach();
  return true;
}

}  // namespace shell
