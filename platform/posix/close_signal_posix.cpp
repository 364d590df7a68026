#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "launcher_args.h"

namespace platform {
namespace {

int g_pipe[2] = {-1, -1};  // written by the handler, read by the waiting thread

void OnSignal(int) {
  const int saved = errno;
  char c = 1;
  ssize_t ignored = ::write(g_pipe[1], &c, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

void CallOnCloseSignal(std::function<void()> close) {
  if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC) != 0) return;
  std::thread([close = std::move(close)] {
    for (;;) {
      char c;
      const ssize_t n = ::read(g_pipe[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      close();
    }
  }).detach();  // blocked in a read until the process ends; owns nothing
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace platform
