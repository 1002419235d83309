// The run loop of a thread: it drives that thread's connections and timers.
// Every event of a connection is delivered from the run loop of the thread
// that started it.
#ifndef LOOMWIRE_PLATFORM_RUN_LOOP_H_
#define LOOMWIRE_PLATFORM_RUN_LOOP_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <loomwire/platform/export.h>

namespace veltro {
namespace platform {

class Transport;

// The run loop of one thread: serves its connections and timers. Loops nest:
// an event handler may run the same loop again.
class LOOMWIRE_EXPORT RunLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using TimerId = uint64_t;

  // This thread's run loop, created on first use, kept for the thread's life.
  static RunLoop& Current();

  // Waits, without spinning, until at least one event or timer has been
  // delivered or the deadline passes; delivers the events pending then.
  // Returns false at once when the loop has no source (no live connection,
  // no timer), true otherwise.
  bool RunOnce(Clock::time_point deadline);
  bool RunOnce() { return RunOnce(Clock::time_point::max()); }

  // Calls `callback` once from this loop after `delay`. A timer is a source.
  TimerId AddTimer(Clock::duration delay, std::function<void()> callback);
  // False when the timer already fired or never existed.
  bool CancelTimer(TimerId id);

  bool HasSources() const;

  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

 private:
  friend Transport& CurrentTransport();
  RunLoop();
  std::unique_ptr<Transport> transport_;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_RUN_LOOP_H_
