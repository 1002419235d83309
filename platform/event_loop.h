// The waiting half of a transport: the epoll set libcurl's sockets are
// registered in, libcurl's own timeout, the timers of the run loop, and the
// time limits of transfers. Poll waits for a socket or the earliest
// deadline and hands what is ready to curl_multi_socket_action; the
// transport then reads what libcurl finished and delivers the events its
// callbacks queued. Idle time-outs cost no timer per request: the
// transfers in libcurl's hands are kept in a list and one timer sweeps it.
// A transfer whose idle or total limit runs out is handed to the
// `timed_out` function given at construction, from FireDueTimers. One loop
// per transport, used from its thread only.
//
// For a host whose own main loop owns the thread, the epoll set doubles
// as one descriptor to watch: once Descriptor is asked for, a timerfd in
// the set fires at the earliest deadline (the loop's timers and libcurl's
// timeout) and an eventfd in it is signalled while the transport has
// events queued, so the set is readable exactly while there is work. The
// passes of the run loop (RunOnce, ServePending) are bracketed by
// EnterPass and LeavePass: inside them nothing is armed or signalled,
// since nobody watches the descriptor then, and the outermost LeavePass
// brings both up to date with at most one system call each. Internal to
// the library.
#ifndef LOOMWIRE_PLATFORM_EVENT_LOOP_H_
#define LOOMWIRE_PLATFORM_EVENT_LOOP_H_

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include <loomwire/platform/connection.h>

namespace veltro {
namespace platform {

// The readiness that epoll reported for a socket (`epoll_events`), as the
// bits curl_multi_socket_action takes. An error or hang-up reported alone
// gives 0: libcurl then looks at the socket itself and reads the error that
// ended the connection, instead of failing the transfer as a send error.
int CurlSelectBits(uint32_t epoll_events);

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using State = Connection::State;

  explicit EventLoop(std::function<void(State&)> timed_out);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The multi handle whose sockets and timeout this loop serves.
  CURLM* multi() const { return multi_; }
  // When the last poll returned: the time libcurl's callbacks record as a
  // transfer's activity, without a clock read per callback.
  Clock::time_point Now() const { return now_; }

  // The latest moment to wake for: `deadline`, the first timer or
  // libcurl's own timeout, whichever comes first.
  Clock::time_point WakeAt(Clock::time_point deadline) const;
  // Waits until a socket is ready or `wake` comes, then lets libcurl act
  // on the ready sockets and on its timeout when that is due.
  void Poll(Clock::time_point wake);

  // Calls `callback` once from FireDueTimers after `delay`; the timer is a
  // source of the run loop until then.
  uint64_t AddTimer(Clock::duration delay, std::function<void()> callback);
  // False when the timer already fired or never existed.
  bool CancelTimer(uint64_t id);
  // Calls the timers due now (one added meanwhile waits for the next
  // pass); gives how many of them were the run loop's, not the loop's own.
  std::size_t FireDueTimers();
  bool HasUserTimers() const { return user_timers_ > 0; }

  // The epoll set, made watchable (see above) on the first call.
  // `events_queued`: whether the transport has events waiting.
  int Descriptor(bool events_queued);
  // The transport queued an event: outside a pass the descriptor turns
  // readable at once.
  void NotifyQueued() {
    if (wake_fd_ >= 0 && passes_ == 0 && !wake_signaled_)
      Signal(true);
  }
  void EnterPass() { ++passes_; }
  void LeavePass(bool events_queued) {
    if (--passes_ == 0 && wake_fd_ >= 0)
      Settle(events_queued);
  }

  // A transfer handed to libcurl (its idle time runs from its
  // last_activity) and one taken back.
  void AttachTransferring(State& state);
  void DetachTransferring(State& state);
  // The total time limit of the transfer, when its request has one: it
  // runs from here, across redirects, retries and any wait.
  void StartTotalTimer(State& state);
  void StopTotalTimer(State& state);

 private:
  struct Timer {
    std::function<void()> callback;
    bool internal = false;  // the loop's own; not a source
  };
  using TimerKey = std::pair<Clock::time_point, uint64_t>;

  static int SocketCallback(CURL* easy,
                            curl_socket_t socket,
                            int what,
                            void* loop,
                            void* assigned);
  static int TimerCallback(CURLM* multi, long timeout_ms, void* loop);
  void SocketAction(curl_socket_t socket, int mask);
  uint64_t AddTimerAt(Clock::time_point at, Timer timer);
  void ScheduleSweep(Clock::time_point at);
  void SweepIdle();
  // A deadline that may be earlier than the timerfd's: arms it outside a
  // pass.
  void DeadlineAdded(Clock::time_point at);
  void Arm(Clock::time_point at);
  void Signal(bool on);
  void Settle(bool events_queued);

  std::function<void(State&)> timed_out_;
  CURLM* multi_ = nullptr;
  int epoll_fd_ = -1;
  Clock::time_point now_;
  Clock::time_point curl_deadline_ = Clock::time_point::max();
  std::map<TimerKey, Timer> timers_;
  std::unordered_map<uint64_t, Clock::time_point> timer_index_;
  uint64_t next_timer_id_ = 1;
  std::size_t user_timers_ = 0;
  std::vector<State*> transferring_;  // easy handle in multi_
  uint64_t sweep_timer_ = 0;
  Clock::time_point sweep_at_ = Clock::time_point::max();

  // The watchable descriptor's parts; -1 until Descriptor is called.
  int timer_fd_ = -1;
  int wake_fd_ = -1;
  Clock::time_point armed_at_ = Clock::time_point::max();  // max: disarmed
  bool wake_signaled_ = false;
  int passes_ = 0;  // passes of the run loop running, nested ones included
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_EVENT_LOOP_H_
