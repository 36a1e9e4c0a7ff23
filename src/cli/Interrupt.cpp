#include "Interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace zelk::cli {
namespace {

// The write end of the pipe, while a TInterrupts lives. The only state a
// signal handler can reach is static; this one is a lock-free atomic, which a
// handler may read. Nothing else of the program is static.
std::atomic<int> gInterruptPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// What the handler writes: a Ctrl-C. The destructor writes kStop to end the
// watcher.
constexpr char kInterrupt = 'I';
constexpr char kStop = 'S';

extern "C" void OnInterrupt(int) {
  const int savedErrno = errno;
  const int pipe = gInterruptPipe.load();
  if (pipe >= 0 && write(pipe, &kInterrupt, 1) < 0) {
    // The pipe is full: enough Ctrl-Cs are pending already.
  }
  errno = savedErrno;
}

[[noreturn]] void Fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

TInterrupts::TInterrupts() {
  if (gInterruptPipe.load() >= 0) throw std::logic_error("a second TInterrupts while one lives");
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Fail("cannot create a pipe");
  FReadEnd = ends[0];
  FWriteEnd = ends[1];
  // The handler must never block on a full pipe.
  fcntl(FWriteEnd, F_SETFL, fcntl(FWriteEnd, F_GETFL) | O_NONBLOCK);
  gInterruptPipe.store(FWriteEnd);

  // The watcher is started with SIGINT blocked, and keeps it so, so that the
  // signal goes to the main thread.
  sigset_t interrupt;
  sigset_t previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
  FWatcher = std::thread([this] { Watch(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Restarting keeps the output of a run whole.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &FPrevious);
}

TInterrupts::~TInterrupts() {
  sigaction(SIGINT, &FPrevious, nullptr);
  gInterruptPipe.store(-1);
  // Blocking for this write is fine: the watcher keeps reading until kStop.
  fcntl(FWriteEnd, F_SETFL, fcntl(FWriteEnd, F_GETFL) & ~O_NONBLOCK);
  while (write(FWriteEnd, &kStop, 1) < 0 && errno == EINTR) {
  }
  FWatcher.join();
  close(FReadEnd);
  close(FWriteEnd);
}

void TInterrupts::Watch() {
  for (;;) {
    char byte = 0;
    const ssize_t count = read(FReadEnd, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0 || byte == kStop) return;
    std::lock_guard lock(FMutex);
    if (FEngine != nullptr) {
      FEngine->RequestCancel();
      FCancelled = true;
    }
  }
}

TInterrupts::TCancelScope::TCancelScope(TInterrupts& interrupts, TZelk& engine)
    : FInterrupts(interrupts) {
  std::lock_guard lock(FInterrupts.FMutex);
  FInterrupts.FEngine = &engine;
  FInterrupts.FCancelled = false;
}

bool TInterrupts::TCancelScope::End() {
  if (FEnded) return false;
  FEnded = true;
  std::lock_guard lock(FInterrupts.FMutex);
  FInterrupts.FEngine = nullptr;
  return FInterrupts.FCancelled;
}

}  // namespace zelk::cli
