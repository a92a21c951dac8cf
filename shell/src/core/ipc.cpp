/*
 * Turns a page's JSON text into a command name and arguments, and builds reply text shaped as
 * {"ok":value} or {"err":message}. A Responder and its copies share one State, so only the first
 * resolve, resolve_text or reject is delivered. If the last copy goes away unanswered, the page
 * still gets an error. Invoke carries one call's arguments, page, app and responder, and its
 * helpers check argument kinds and ranges, giving messages that name the key and the command.
 */
#include "shell/ipc.hpp"

#include <mutex>

#include "app_core.hpp"
#include "shell/json.hpp"

namespace shell {

std::string to_json_text(const Json& value, bool ascii) {
  // An indent of -1 gives compact one-line text, and invalid UTF-8 in strings is replaced instead
  // of throwing, so building a reply does not fail on bad text.
  return value.dump(-1, ' ', ascii, Json::error_handler_t::replace);
}

std::string ok_reply(const Json& value) {
  return to_json_text(Json{{"ok", value}});
}

std::string err_reply(std::string_view error) {
  return to_json_text(Json{{"err", std::string(error)}});
}

Result<IpcMessage> read_ipc_message(std::string_view text) {
  const std::string prefix = "invalid IPC message: ";
  // Depth is checked on the raw text before parsing, so deeply nested input is refused without
  // being parsed.
  if (auto depth = check_json_depth(text); !depth) return fail(prefix + depth.error());
  // With exceptions off, bad text comes back as a discarded value instead of throwing.
  Json request = Json::parse(text, nullptr, false);
  if (request.is_discarded()) return fail(prefix + "not JSON");
  if (!request.is_object()) return fail(prefix + "expected an object");
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return fail(prefix + "`cmd` must be a string");
  IpcMessage message{cmd->get<std::string>(), Json::object()};
  // A missing or null "args" leaves the empty object. Any other kind is kept as it is, and raw_arg
  // refuses it later if it is not an object.
  if (auto args = request.find("args"); args != request.end() && !args->is_null())
    message.args = std::move(*args);
  return message;
}

// ---- Responder ----

struct Responder::State {
  std::string command;
  std::function<void(std::string)> deliver;
  std::mutex lock;
  bool done = false;

  // Take the right to answer; only the first caller gets it.
  bool claim() {
    std::lock_guard guard(lock);
    if (done) return false;
    done = true;
    return true;
  }
  // Runs when the last Responder sharing this state is gone. If nothing claimed the answer, the
  // caller gets an error naming the command instead of waiting forever.
  ~State() {
    if (!done && deliver) deliver(err_reply("command `" + command + "` ended without an answer"));
  }
};

Responder::Responder(std::string command, std::function<void(std::string)> deliver)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->deliver = std::move(deliver);
}

void Responder::resolve(const Json& value) const {
  if (state_ && state_->claim() && state_->deliver) state_->deliver(ok_reply(value));
}

void Responder::resolve_text(std::string_view json) const {
  // The given text is put in place as the ok value without being parsed into a Json first.
  if (state_ && state_->claim() && state_->deliver)
    state_->deliver("{\"ok\":" + ascii_json_text(json) + "}");
}

void Responder::reject(std::string_view error) const {
  if (state_ && state_->claim() && state_->deliver) state_->deliver(err_reply(error));
}

// ---- Invoke ----

Invoke::Invoke(std::string command, Json args, CallOrigin origin, std::shared_ptr<Page> page,
               Responder responder, std::shared_ptr<detail::AppCore> app, const CommandScope* scope)
    : command_(std::move(command)),
      args_(std::move(args)),
      origin_(std::move(origin)),
      page_(std::move(page)),
      responder_(std::move(responder)),
      app_(std::move(app)),
      scope_(scope) {}

AppHandle Invoke::app() const {
  return AppHandle(app_);
}

const StateRegistry* Invoke::states() const {
  return app_ ? app_->states.get() : nullptr;
}

std::string Invoke::arg_error(std::string_view key, std::string_view detail) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ +
         "`: " + std::string(detail);
}

std::string Invoke::state_error(std::string_view parameter) const {
  return "state not managed for parameter `" + std::string(parameter) + "` of command `" +
         command_ + "`";
}

// Every type not named below, including integers, unsigned numbers and floats, is reported as "a
// number".
std::string_view json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "a number";
  }
}

std::string Invoke::type_error(std::string_view key, std::string_view expected,
                               const Json& found) const {
  return arg_error(
      key, "expected " + std::string(expected) + ", found " + std::string(json_kind(found)));
}

// A null pointer with success means the key is absent. Failure comes only from arguments that are
// not an object.
Result<const Json*> Invoke::raw_arg(std::string_view key) const {
  if (!args_.is_object()) return fail(arg_error(key, "the arguments are not an object"));
  auto it = args_.find(key);
  if (it == args_.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

Result<std::int64_t> Invoke::signed_arg(std::string_view key, const Json& value, std::int64_t min,
                                        std::int64_t max) const {
  // Unsigned values are compared with max before the cast, so 2^63, which does not fit int64,
  // fails as out of range instead of turning negative.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max))
      return fail(arg_error(key, std::to_string(n) + " is out of range"));
    return static_cast<std::int64_t>(n);
  }
  if (!value.is_number_integer()) return fail(type_error(key, "an integer", value));
  auto n = value.get<std::int64_t>();
  if (n < min || n > max) return fail(arg_error(key, std::to_string(n) + " is out of range"));
  return n;
}

Result<std::uint64_t> Invoke::unsigned_arg(std::string_view key, const Json& value,
                                           std::uint64_t max) const {
  // A negative integer is refused here before get<uint64_t> could wrap it; for example, -1 gives
  // "-1 is out of range". Floats fall through to the type error.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    auto n = value.get<std::int64_t>();
    if (n < 0) return fail(arg_error(key, std::to_string(n) + " is out of range"));
  }
  if (!value.is_number_integer()) return fail(type_error(key, "a non-negative integer", value));
  auto n = value.get<std::uint64_t>();
  if (n > max) return fail(arg_error(key, std::to_string(n) + " is out of range"));
  return n;
}

Result<Channel> Invoke::channel_arg(std::string_view key, const Json& value) const {
  auto id = channel_id(value);
  if (!id) return fail(type_error(key, "a channel", value));
  // A channel can only send to the calling page, so a call without a page fails even when the
  // channel id is well formed.
  if (!page_) return fail(arg_error(key, "no page to send to"));
  return Channel(page_, *id);
}

}  // namespace shell
