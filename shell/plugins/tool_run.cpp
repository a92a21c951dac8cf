/*
 * Starts a tool with posix_spawn in a three-variable environment and merges its stdout and stderr
 * into one pipe. Its stdin is /dev/null, a file the caller opened, or a socket fed with `head`
 * then `bytes`. When streaming, run_tool polls the output pipe and the socket together, so a tool
 * that fills its output while input is still pending cannot stall either side. The loop ends when
 * the output pipe reports end or an error, and then the child is reaped; run_tool_passing_output
 * sets up only stdin and waits.
 */
#include "plugins/tool_run.hpp"

#include "shell/posix_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace shell::updater {
namespace {

// What the tools' output is kept of: enough for the reason of a failure.
constexpr std::size_t kOutputTail = 64 * 1024;

// Owns one descriptor: reset closes it at most once and leaves -1, so an early reset followed by
// the destructor never closes twice.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Starts `argv` with `actions` in the fixed environment.
int spawn(pid_t& child, const std::vector<std::string>& argv,
          const posix_spawn_file_actions_t& actions) {
  // posix_spawn takes non-const char pointers and a null-terminated list; args[0] is used as the
  // program's path as given, with no PATH search.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Static arrays because the environment needs mutable char pointers; the child's environment
  // holds exactly these three entries.
  static char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  static char locale[] = "LC_ALL=C";
  static char frontend[] = "DEBIAN_FRONTEND=noninteractive";
  char* env[] = {path, locale, frontend, nullptr};
  // Returns 0 or an error number; errno is not the channel, which is why callers pass the result
  // to errno_text.
  return ::posix_spawn(&child, args[0], &actions, nullptr, args.data(), env);
}

void wait_for(pid_t child, ToolRun& run) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool that exits with 3 gives status 3 and signal 0; one killed by signal N gives status -1
  // and signal N.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

std::string signal_text(int signal) {
  // sigdescr_np gives null for a number it has no description for, and the parenthesised part is
  // then left out.
  const char* name = ::sigdescr_np(signal);
  return "ended by signal " + std::to_string(signal) + (name ? " (" + std::string(name) + ")" : "");
}

Result<ToolRun> run_tool(const std::vector<std::string>& argv, const ToolInput& input) {
  // An open `fd` takes precedence over head and bytes; with nothing to send and no fd, stdin
  // becomes /dev/null.
  const bool streamed = input.fd < 0 && (!input.head.empty() || !input.bytes.empty());
  Fd out_read, out_write, in_parent, in_child;
  {
    int out[2];
    // O_CLOEXEC keeps these ends out of the child except where dup2 places them on 0, 1 or 2,
    // since dup2 clears the flag on the target.
    if (::pipe2(out, O_CLOEXEC) != 0)
      return fail("failed to start " + argv[0] + ": " + errno_text(errno));
    out_read.fd = out[0];
    out_write.fd = out[1];
  }
  // A socket, not a pipe: a tool that stops reading costs a failed send,
  // not a SIGPIPE.
  if (streamed) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return fail("failed to start " + argv[0] + ": " + errno_text(errno));
    in_parent.fd = pair[0];
    in_child.fd = pair[1];
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streamed)
    posix_spawn_file_actions_adddup2(&actions, in_child.fd, 0);
  else if (input.fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, input.fd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 2);
  pid_t child = -1;
  const int spawned = spawn(child, argv, actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copy of the write end; otherwise read would never see end of file,
  // because the parent itself would still hold a writer.
  out_write.reset();
  in_child.reset();
  if (spawned != 0) return fail("failed to start " + argv[0] + ": " + errno_text(spawned));

  ToolRun run;
  std::string_view head = input.head;
  std::span<const std::uint8_t> bytes = input.bytes;
  // Non-blocking, so a send that cannot complete returns EAGAIN instead of holding up the reading
  // of output.
  if (in_parent.fd >= 0) ::fcntl(in_parent.fd, F_SETFL, O_NONBLOCK);
  std::array<char, 4096> buffer{};
  while (out_read.fd >= 0) {
    std::array<pollfd, 2> watched{};
    watched[0] = {out_read.fd, POLLIN, 0};
    nfds_t count = 1;
    if (in_parent.fd >= 0) watched[count++] = {in_parent.fd, POLLOUT, 0};
    // Waits without timeout; EINTR restarts, and any other poll error leaves the loop, after which
    // the child is still reaped.
    if (::poll(watched.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && watched[1].revents != 0) {
      // The head is drained before the bytes; each send takes at most 64 KiB.
      const char* at = !head.empty() ? head.data() : reinterpret_cast<const char*>(bytes.data());
      const std::size_t left = !head.empty() ? head.size() : bytes.size();
      const ssize_t sent = ::send(in_parent.fd, at, std::min<std::size_t>(left, 1 << 16),
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        auto n = static_cast<std::size_t>(sent);
        if (!head.empty())
          head.remove_prefix(n);
        else
          bytes = bytes.subspan(n);
      }
      // Everything sent, or the tool stopped reading: it sees the end.
      if ((sent < 0 && errno != EAGAIN && errno != EINTR) || (head.empty() && bytes.empty()))
        in_parent.reset();
    }
    if (watched[0].revents != 0) {
      const ssize_t got = ::read(out_read.fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      // End of file means every holder of the write end, the tool and anything it started, has
      // closed it.
      if (got <= 0) {
        out_read.reset();
        break;
      }
      run.output.append(buffer.data(), static_cast<std::size_t>(got));
      // Trimming only above twice the tail keeps the erase cost spread out: at 131,073 bytes it
      // erases 65,537 and keeps the last 65,536.
      if (run.output.size() > 2 * kOutputTail) run.output.erase(0, run.output.size() - kOutputTail);
    }
  }
  // Closes any input still pending, so a tool that is still reading sees the end rather than
  // waiting on the socket.
  in_parent.reset();
  wait_for(child, run);
  return run;
}

// No actions for 1 and 2, so the child writes to this process's own stdout and stderr.
Result<ToolRun> run_tool_passing_output(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t child = -1;
  const int spawned = spawn(child, argv, actions);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail("failed to start " + argv[0] + ": " + errno_text(spawned));
  ToolRun run;
  wait_for(child, run);
  return run;
}

}  // namespace shell::updater
