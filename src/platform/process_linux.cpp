#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "platform/fd_linux.h"
#include "platform/process.h"
#include "platform/system.h"

extern char** environ;

namespace bucketcull::platform {
namespace {

// The process RunProcess waits for, 0 when there is none. Whoever takes the
// pid out of it first decides the process's end: an interrupt's handler
// kills it, RunProcess reaps it. So the pid is never used once reaped, when
// the system may have given it to another process.
std::atomic<pid_t> running_child{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

struct Pipe {
  Fd read_end;
  Fd write_end;
};

// Both ends close on exec: only the descriptors duplicated onto 1 and 2
// reach the child, and no other child started meanwhile inherits them.
int OpenPipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  *pipe.read_end.Put() = fds[0];
  *pipe.write_end.Put() = fds[1];
  return 0;
}

ProcessFailure Failure(const char* what, int error) {
  return ProcessFailure{std::string(what) + ": " + SystemErrorText(error)};
}

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace

std::expected<ProcessOutput, ProcessFailure> RunProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(ProcessFailure{"no program to start"});

  Pipe out;
  Pipe err;
  if (int e = OpenPipe(out); e != 0) return std::unexpected(Failure("could not create a pipe", e));
  if (int e = OpenPipe(err); e != 0) return std::unexpected(Failure("could not create a pipe", e));

  SpawnActions actions;
  int e = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = ::posix_spawn_file_actions_adddup2(actions.get(), out.write_end.get(), 1);
  if (e == 0) e = ::posix_spawn_file_actions_adddup2(actions.get(), err.write_end.get(), 2);
  if (e != 0) return std::unexpected(Failure("could not prepare the process", e));

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // Signals wait while the child is started and recorded, so that an
  // interrupt's handler, which runs on this thread unless it blocks the
  // signal, finds it. The child starts with the signal mask of before.
  sigset_t all, before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  SpawnAttributes attributes;
  e = ::posix_spawnattr_setsigmask(attributes.get(), &before);
  if (e == 0) e = ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  if (e == 0) e = ::posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), environ);
  if (e == 0) running_child.store(pid);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (e != 0) return std::unexpected(Failure("could not start the process", e));
  out.write_end.Close();
  err.write_end.Close();

  // Both pipes are drained together, so a child that fills one while we
  // wait on the other cannot stall.
  ProcessOutput output;
  pollfd fds[2] = {{out.read_end.get(), POLLIN, 0}, {err.read_end.get(), POLLIN, 0}};
  std::string* sinks[2] = {&output.stdout_text, &output.stderr_text};
  int read_error = 0;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        if (n < 0) read_error = errno;
        fds[i].fd = -1;  // EOF or failure: this stream is done
      }
    }
  }
  out.read_end.Close();
  err.read_end.Close();

  // The handler of an interrupt took the child: it ends the program.
  if (running_child.exchange(0) != pid) {
    for (;;) ::pause();
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(Failure("could not wait for the process", errno));
  }
  if (read_error != 0) {
    return std::unexpected(Failure("could not read the process's output", read_error));
  }
  output.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

void EndRunningProcess() {
  if (const pid_t pid = running_child.exchange(0); pid > 0) ::kill(pid, SIGKILL);
}

}  // namespace bucketcull::platform
