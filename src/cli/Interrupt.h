// Ctrl-C at the prompt: it cancels the entry that is running, through the
// engine's own cancellation, and drops the line being typed; the prompt goes
// on either way.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "zelk.h"

namespace zelk::cli {

// Catches SIGINT for its lifetime; at most one exists at a time.
//
// A signal handler may do next to nothing safely, so the handler only sets a
// flag and writes a byte to a pipe. A watcher thread, which never receives
// the signal itself, reads the pipe and asks the engine of the running entry,
// if there is one, to cancel. The handler runs on the main thread: there, a
// blocking read of the line editor returns early, which is how a line being
// typed is dropped.
class TInterrupts {
 public:
  TInterrupts();
  ~TInterrupts();
  TInterrupts(const TInterrupts&) = delete;
  TInterrupts& operator=(const TInterrupts&) = delete;

  // Whether Ctrl-C came since the last call; clears the flag.
  bool TakeInterrupt();

  // From its creation until End() (or its end), Ctrl-C cancels the runs of
  // `engine`.
  class TCancelScope {
   public:
    TCancelScope(TInterrupts& interrupts, TZelk& engine);
    ~TCancelScope() { End(); }
    TCancelScope(const TCancelScope&) = delete;
    TCancelScope& operator=(const TCancelScope&) = delete;
    // Ends the scope; true when a cancel was requested during it. The
    // request may have come after the run's last look at it, and then
    // stands for the engine's next run.
    bool End();

   private:
    TInterrupts& FInterrupts;
    bool FEnded = false;
  };

 private:
  void Watch();

  int FReadEnd = -1;
  int FWriteEnd = -1;
  std::mutex FMutex;            // guards FEngine and FCancelled
  TZelk* FEngine = nullptr;     // the engine of the running entry, if any
  bool FCancelled = false;      // a cancel was requested during this scope
  std::thread FWatcher;         // joined by the destructor
};

}  // namespace zelk::cli
