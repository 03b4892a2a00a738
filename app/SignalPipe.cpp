#include "app/SignalPipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace app {
namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 'q';
  // Nothing more can be done in a signal handler if the pipe is full.
  [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

}  // namespace

bool InstallSignalPipe() {
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) != 0 || hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &sa, nullptr);
  return true;
}

int SignalPipeFd() { return g_signalPipe[0]; }

void DrainSignalPipe() {
  char buf[16];
  while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace app
