#include "base/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd.h"

extern char** environ;

namespace trov::base {
namespace {

// Writing to a peer that has gone away must surface as a short write, not
// kill the process; ignoring SIGPIPE once per process is enough.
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

Result<Fd> memFile(const char* name) {
  Fd fd(memfd_create(name, MFD_CLOEXEC));
  if (!fd.Valid()) {
    return Fail(errnoError(errno));
  }
  return fd;
}

Result<void> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(errnoError(errno));
    }
    data.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

// Everything the child wrote, read in one pass once it has exited.
Result<std::string> readAll(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    return Fail(errnoError(errno));
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t r = pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r <= 0) {
      break;
    }
    got += static_cast<size_t>(r);
  }
  text.resize(got);
  return text;
}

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
  // The child's streams are in-memory files rather than pipes: the child
  // never waits for a reader, and the parent reads each stream once after
  // the child exits instead of waking for every write, which on a large
  // listing costs more than the copying itself.
  auto in = memFile("stdin");
  if (!in) {
    return Fail(in.error());
  }
  if (auto w = writeAll(in->Get(), input); !w) {
    return Fail(w.error());
  }
  if (lseek(in->Get(), 0, SEEK_SET) != 0) {
    return Fail(errnoError(errno));
  }
  auto out = memFile("stdout");
  if (!out) {
    return Fail(out.error());
  }
  auto err = memFile("stderr");
  if (!err) {
    return Fail(err.error());
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->Get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out->Get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err->Get(), 2);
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

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return Fail(errnoError(errno));
    }
  }
  ProcessResult result;
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  } else {
    result.exitCode = WEXITSTATUS(status);
  }
  auto outText = readAll(out->Get());
  if (!outText) {
    return Fail(outText.error());
  }
  auto errText = readAll(err->Get());
  if (!errText) {
    return Fail(errText.error());
  }
  result.out = std::move(*outText);
  result.err = std::move(*errText);
  return result;
}

}  // namespace trov::base
