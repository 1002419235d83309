#include "loomwire/platform/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>

#include "loomwire/platform/http_rules.h"
#include "loomwire/platform/transport.h"

namespace veltro {
namespace platform {
namespace {

constexpr int kMaxEpollEvents = 256;

// Reads a timerfd's expiries or an eventfd's count; nothing there (EAGAIN)
// is the same result.
void Drain(int fd) {
  uint64_t count = 0;
  ssize_t done = ::read(fd, &count, sizeof count);
  (void)done;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

EventLoop::EventLoop(std::function<void(State&)> timed_out)
    : timed_out_(std::move(timed_out)) {
  GlobalInit();
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION,
                    &EventLoop::SocketCallback);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &EventLoop::TimerCallback);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  now_ = Clock::now();
}

// Every easy handle is out of the multi handle by now; the transport
// removes them before its loop goes.
EventLoop::~EventLoop() {
  curl_multi_cleanup(multi_);
  for (int fd : {timer_fd_, wake_fd_, epoll_fd_}) {
    if (fd >= 0)
      ::close(fd);
  }
}

int CurlSelectBits(uint32_t epoll_events) {
  int mask = 0;
  if (epoll_events & EPOLLIN)
    mask |= CURL_CSELECT_IN;
  if (epoll_events & EPOLLOUT)
    mask |= CURL_CSELECT_OUT;
  // A TCP reset can be seen in the short moment when the socket has its
  // error but is not yet shut down for reading: then epoll reports EPOLLERR
  // without EPOLLIN. Handed the error bit alone, libcurl ends the transfer
  // with "select/poll returned error" as if sending had failed; without
  // any bit it polls the socket and reads the reset as a receive failure.
  if (mask != 0 && (epoll_events & (EPOLLERR | EPOLLHUP)))
    mask |= CURL_CSELECT_ERR;
  return mask;
}

EventLoop::Clock::time_point EventLoop::WakeAt(
    Clock::time_point deadline) const {
  Clock::time_point wake = deadline;
  if (!timers_.empty())
    wake = std::min(wake, timers_.begin()->first.first);
  return std::min(wake, curl_deadline_);
}

void EventLoop::Poll(Clock::time_point wake) {
  Clock::time_point now = Clock::now();
  int timeout_ms = -1;
  if (wake != Clock::time_point::max()) {
    if (wake <= now) {
      timeout_ms = 0;
    } else {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    wake - now + std::chrono::microseconds(999))
                    .count();
      timeout_ms = static_cast<int>(std::min<int64_t>(ms, INT_MAX));
    }
  }
  epoll_event events[kMaxEpollEvents];
  int n = ::epoll_wait(epoll_fd_, events, kMaxEpollEvents, timeout_ms);
  now_ = Clock::now();
  for (int i = 0; i < n; ++i) {
    int fd = events[i].data.fd;
    if (fd == timer_fd_ || fd == wake_fd_) {
      // Drained so that waiting here does not spin; LeavePass sets them
      // again as the work left asks.
      Drain(fd);
      if (fd == timer_fd_)
        armed_at_ = Clock::time_point::max();
      else
        wake_signaled_ = false;
      continue;
    }
    SocketAction(fd, CurlSelectBits(events[i].events));
  }
  if (curl_deadline_ <= now_) {
    curl_deadline_ = Clock::time_point::max();
    SocketAction(CURL_SOCKET_TIMEOUT, 0);
  }
}

void EventLoop::SocketAction(curl_socket_t socket, int mask) {
  int running = 0;
  curl_multi_socket_action(multi_, socket, mask, &running);
}

int EventLoop::SocketCallback(CURL*,
                              curl_socket_t socket,
                              int what,
                              void* user,
                              void* assigned) {
  auto* loop = static_cast<EventLoop*>(user);
  if (what == CURL_POLL_REMOVE) {
    ::epoll_ctl(loop->epoll_fd_, EPOLL_CTL_DEL, socket, nullptr);
    return 0;
  }
  epoll_event event{};
  event.data.fd = socket;
  if (what & CURL_POLL_IN)
    event.events |= EPOLLIN;
  if (what & CURL_POLL_OUT)
    event.events |= EPOLLOUT;
  if (!assigned) {
    if (::epoll_ctl(loop->epoll_fd_, EPOLL_CTL_ADD, socket, &event) != 0 &&
        errno == EEXIST)
      ::epoll_ctl(loop->epoll_fd_, EPOLL_CTL_MOD, socket, &event);
    curl_multi_assign(loop->multi_, socket, loop);
  } else if (::epoll_ctl(loop->epoll_fd_, EPOLL_CTL_MOD, socket, &event) != 0 &&
             errno == ENOENT) {
    ::epoll_ctl(loop->epoll_fd_, EPOLL_CTL_ADD, socket, &event);
  }
  return 0;
}

int EventLoop::TimerCallback(CURLM*, long timeout_ms, void* user) {
  auto* loop = static_cast<EventLoop*>(user);
  if (timeout_ms < 0) {
    loop->curl_deadline_ = Clock::time_point::max();
  } else {
    loop->curl_deadline_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
    loop->DeadlineAdded(loop->curl_deadline_);
  }
  return 0;
}

uint64_t EventLoop::AddTimerAt(Clock::time_point at, Timer timer) {
  uint64_t id = next_timer_id_++;
  if (!timer.internal)
    ++user_timers_;
  timers_.emplace(TimerKey(at, id), std::move(timer));
  timer_index_.emplace(id, at);
  DeadlineAdded(at);
  return id;
}

uint64_t EventLoop::AddTimer(Clock::duration delay,
                             std::function<void()> callback) {
  if (delay < Clock::duration::zero())
    delay = Clock::duration::zero();
  Clock::time_point now = Clock::now();
  Clock::time_point at = delay >= Clock::time_point::max() - now
                             ? Clock::time_point::max()
                             : now + delay;
  Timer timer;
  timer.callback = std::move(callback);
  return AddTimerAt(at, std::move(timer));
}

bool EventLoop::CancelTimer(uint64_t id) {
  auto it = timer_index_.find(id);
  if (it == timer_index_.end())
    return false;
  auto timer = timers_.find(TimerKey(it->second, id));
  if (timer != timers_.end()) {
    if (!timer->second.internal)
      --user_timers_;
    timers_.erase(timer);
  }
  timer_index_.erase(it);
  return true;
}

std::size_t EventLoop::FireDueTimers() {
  std::size_t fired = 0;
  Clock::time_point now = Clock::now();
  // Only timers due now: one added by a callback waits for the next pass.
  while (!timers_.empty() && timers_.begin()->first.first <= now) {
    auto it = timers_.begin();
    uint64_t id = it->first.second;
    Timer timer = std::move(it->second);
    timers_.erase(it);
    timer_index_.erase(id);
    if (timer.internal) {
      timer.callback();
    } else {
      --user_timers_;
      ++fired;
      timer.callback();
    }
  }
  return fired;
}

int EventLoop::Descriptor(bool events_queued) {
  if (timer_fd_ < 0) {
    int timer_fd =
        ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool added = timer_fd >= 0 && wake_fd >= 0;
    for (int fd : {timer_fd, wake_fd}) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = fd;
      added = added && ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) == 0;
    }
    if (!added) {
      for (int fd : {timer_fd, wake_fd}) {
        if (fd >= 0) {
          ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
          ::close(fd);
        }
      }
      return -1;
    }
    timer_fd_ = timer_fd;
    wake_fd_ = wake_fd;
    if (passes_ == 0)
      Settle(events_queued);
  }
  return epoll_fd_;
}

void EventLoop::DeadlineAdded(Clock::time_point at) {
  if (timer_fd_ >= 0 && passes_ == 0 && at < armed_at_)
    Arm(at);
}

// The timerfd runs on CLOCK_MONOTONIC, the steady clock's own, so a
// deadline is handed over as it is. Setting it also clears an expiry not
// yet read: the descriptor is readable for this deadline only.
void EventLoop::Arm(Clock::time_point at) {
  itimerspec spec{};
  if (at != Clock::time_point::max()) {
    int64_t ns = std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::nanoseconds>(
               at.time_since_epoch())
               .count());
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  ::timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
  armed_at_ = at;
}

void EventLoop::Signal(bool on) {
  if (on) {
    uint64_t one = 1;
    ssize_t done = ::write(wake_fd_, &one, sizeof one);
    (void)done;  // fails only when the count is full: still signalled
  } else {
    Drain(wake_fd_);
  }
  wake_signaled_ = on;
}

// After the outermost pass: the eventfd is signalled exactly while events
// wait, and the timerfd set for the earliest deadline, which may already
// be due (the descriptor then stays readable).
void EventLoop::Settle(bool events_queued) {
  if (events_queued != wake_signaled_)
    Signal(events_queued);
  Clock::time_point at = WakeAt(Clock::time_point::max());
  if (at != armed_at_)
    Arm(at);
}

// Idle time-outs: the transfers in libcurl's hands are kept in a list, and
// one timer fires at the earliest moment one of them could have been idle
// too long. Activity only pushes those moments later, so each sweep either
// fails transfers or finds the next moment; no per-request timer work.
void EventLoop::AttachTransferring(State& state) {
  state.timing.transferring_index = transferring_.size();
  transferring_.push_back(&state);
  ScheduleSweep(state.timing.last_activity + state.timing.idle_limit);
}

void EventLoop::DetachTransferring(State& state) {
  std::size_t i = state.timing.transferring_index;
  if (i >= transferring_.size() || transferring_[i] != &state)
    return;
  transferring_[i] = transferring_.back();
  transferring_[i]->timing.transferring_index = i;
  transferring_.pop_back();
  state.timing.transferring_index = static_cast<std::size_t>(-1);
}

void EventLoop::ScheduleSweep(Clock::time_point at) {
  if (sweep_timer_ && at >= sweep_at_)
    return;
  if (sweep_timer_)
    CancelTimer(sweep_timer_);
  Timer timer;
  timer.internal = true;
  timer.callback = [this] {
    sweep_timer_ = 0;
    sweep_at_ = Clock::time_point::max();
    SweepIdle();
  };
  sweep_at_ = at;
  sweep_timer_ = AddTimerAt(at, std::move(timer));
}

void EventLoop::SweepIdle() {
  Clock::time_point now = Clock::now();
  Clock::time_point next = Clock::time_point::max();
  std::vector<State*> expired;
  for (State* state : transferring_) {
    // Waiting for the delegate, or in libcurl's queue for a connection,
    // is no idle time.
    if (state->flow.hold_paused || state->flow.queue_paused ||
        state->timing.queued)
      state->timing.last_activity = now;
    Clock::time_point at =
        state->timing.last_activity + state->timing.idle_limit;
    if (at <= now)
      expired.push_back(state);
    else
      next = std::min(next, at);
  }
  for (State* state : expired)
    timed_out_(*state);
  if (next != Clock::time_point::max())
    ScheduleSweep(next);
}

void EventLoop::StartTotalTimer(State& state) {
  std::optional<Clock::duration> limit = TotalLimit(state.request);
  if (!limit)
    return;
  Timer timer;
  timer.internal = true;
  State* target = &state;
  timer.callback = [this, target] {
    target->timing.total_timer = 0;
    if (!target->ended)
      timed_out_(*target);
  };
  state.timing.total_timer =
      AddTimerAt(Clock::now() + *limit, std::move(timer));
}

void EventLoop::StopTotalTimer(State& state) {
  if (state.timing.total_timer) {
    CancelTimer(state.timing.total_timer);
    state.timing.total_timer = 0;
  }
}

}  // namespace platform
}  // namespace veltro
