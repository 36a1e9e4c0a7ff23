// Ctrl-C while an entry of the prompt runs: it cancels the run through the
// engine's own cancellation, and the prompt goes on. (At the line being typed
// Ctrl-C is a key of the line editor, not a signal; see Prompt.cpp.)
#pragma once

#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "zelk.h"

namespace zelk::cli {

// Catches SIGINT for its lifetime, so that Ctrl-C never ends the program; at
// most one exists at a time.
//
// A signal handler may do next to nothing safely, so the handler only writes
// a byte to a pipe. A watcher thread, which never receives the signal itself,
// reads the pipe and asks the engine of the running entry, if there is one,
// to cancel; a SIGINT between entries is ignored.
class TInterrupts {
 public:
  TInterrupts();
  ~TInterrupts();
  TInterrupts(const TInterrupts&) = delete;
  TInterrupts& operator=(const TInterrupts&) = delete;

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
  struct sigaction FPrevious = {};  // restored by the destructor
  std::mutex FMutex;                // guards FEngine and FCancelled
  TZelk* FEngine = nullptr;         // the engine of the running entry, if any
  bool FCancelled = false;          // a cancel was requested during this scope
  std::thread FWatcher;             // joined by the destructor
};

}  // namespace zelk::cli
