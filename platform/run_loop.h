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

// How many connections a run loop's transfers open at once, as a browser
// limits them: `per_host` to one host (scheme, name and port), `total` to
// all hosts together (0 in either: no limit). A transfer beyond them waits,
// in the order started, until a connection frees up; the wait is never
// counted as idle time. Finished connections stay open for reuse, up to
// `total` of them. Over HTTPS, HTTP/2 is negotiated when the server offers
// it, and then many transfers share one connection as streams; plain http
// speaks HTTP/1.1, one transfer per connection at a time.
//
// The total of 256 lets some 40 hosts have their full 6 at once while
// staying far below the usual limit of 1024 open files of a process.
struct ConnectionLimits {
  long per_host = 6;
  long total = 256;
};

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

  // The connection limits of this loop's transfers; each thread's loop has
  // its own, starting at the defaults above, and so does the handle that
  // SendSynchronousRequest blocks on (always the defaults). New limits
  // govern the connections opened from then on, for waiting transfers
  // too; connections already open stay until they close.
  void SetConnectionLimits(const ConnectionLimits& limits);
  ConnectionLimits GetConnectionLimits() const;

  // --- Serving the loop from another main loop (GLib, Qt, libuv...) that
  // owns the thread. Instead of calling RunOnce, the host watches one
  // descriptor and serves the loop when it turns readable:
  //
  //   int fd = RunLoop::Current().FileDescriptor();
  //   // on the same thread: watch fd for readability (G_IO_IN, POLLIN,
  //   // QSocketNotifier::Read) and, each time it is readable, call
  //   RunLoop::Current().ServePending();
  //
  // The descriptor is readable while the loop has work ready: a socket of
  // a transfer is ready, a timer of the loop or a transfer's time-out is
  // due, or events are queued for delivery. It is level-triggered: it
  // stays readable until ServePending has done that work, and after a
  // ServePending that leaves nothing ready it is no longer readable. No
  // timer of the host is needed; deadlines wake the descriptor themselves.
  //
  // Both belong to the loop's own thread: call them, and start the
  // transfers and timers they serve, on the thread whose Current() this
  // is. Other threads may only watch the descriptor. The loop owns it:
  // never read, write or close it; it stays valid for the thread's life.
  // RunOnce may still be called, and nest in the events ServePending
  // delivers (a synchronous transfer does), exactly as before.

  // The descriptor to watch for readability; the same one every call. The
  // first call sets it up. -1 when the system gives no descriptor.
  int FileDescriptor();
  // Does what is ready now without waiting: lets the ready sockets and
  // due transfer timers act, delivers the events queued so far, and fires
  // the timers that are due. Events and timers that this makes ready wait
  // for the next call (the descriptor stays readable for them), so one
  // call always ends. Returns whether at least one event was delivered or
  // one timer of AddTimer fired. Events are delivered from here as from
  // RunOnce, so their handlers may cancel, start transfers or nest
  // RunOnce.
  bool ServePending();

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
