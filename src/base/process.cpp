#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd.h"

extern char** environ;

namespace trov::base {
namespace {

// A broken pipe to a child that exits early must surface as a short write,
// not kill the parent; ignoring SIGPIPE once per process is enough.
void ignoreSigpipe() {
  static const bool done = [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
    return true;
  }();
  (void)done;
}

Error errnoError(int err) { return Error(std::strerror(err)); }

}  // namespace

std::string ProcessResult::FailureText() const {
  if (signal != 0) {
    const char* name = sigabbrev_np(signal);
    return fmt::format("signal: {}", name != nullptr ? name : std::to_string(signal));
  }
  return fmt::format("exit status {}", exitCode);
}

Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, std::string_view input) {
  ignoreSigpipe();
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0) {
    return Fail(errnoError(errno));
  }
  Fd inRead(inPipe[0]), inWrite(inPipe[1]);
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    return Fail(errnoError(errno));
  }
  Fd outRead(outPipe[0]), outWrite(outPipe[1]);
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    return Fail(errnoError(errno));
  }
  Fd errRead(errPipe[0]), errWrite(errPipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inRead.Get(), 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    cargv.push_back(const_cast<char*>(a.c_str()));
  }
  cargv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return Fail(Errorf("exec: \"{}\": {}", argv[0], std::strerror(rc)));
  }
  inRead.Close();
  outWrite.Close();
  errWrite.Close();

  if (input.empty()) {
    inWrite.Close();
  } else {
    fcntl(inWrite.Get(), F_SETFL, fcntl(inWrite.Get(), F_GETFL) | O_NONBLOCK);
  }

  ProcessResult result;
  size_t written = 0;
  char buf[65536];
  while (outRead.Valid() || errRead.Valid() || inWrite.Valid()) {
    pollfd fds[3];
    nfds_t n = 0;
    Fd* owners[3];
    auto add = [&](Fd& fd, short events) {
      if (fd.Valid()) {
        fds[n] = pollfd{fd.Get(), events, 0};
        owners[n] = &fd;
        ++n;
      }
    };
    add(outRead, POLLIN);
    add(errRead, POLLIN);
    add(inWrite, POLLOUT);
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      Fd& fd = *owners[i];
      if (&fd == &inWrite) {
        ssize_t w = write(fd.Get(), input.data() + written, input.size() - written);
        if (w > 0) {
          written += static_cast<size_t>(w);
          if (written == input.size()) {
            fd.Close();
          }
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
          fd.Close();  // the child stopped reading; its exit status tells the rest
        }
        continue;
      }
      ssize_t r = read(fd.Get(), buf, sizeof buf);
      if (r > 0) {
        (&fd == &outRead ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        fd.Close();
      }
    }
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return Fail(errnoError(errno));
    }
  }
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  } else {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace trov::base
