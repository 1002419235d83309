#include "loomwire/platform/host_limits.h"

#include <algorithm>
#include <utility>

#include "loomwire/platform/transport.h"

namespace veltro {
namespace platform {

void HostLimits::SetLimits(const ConnectionLimits& limits) {
  limits_ = limits;
  for (auto& entry : hosts_)
    Relist(entry.second);
}

bool HostLimits::Acquire(State& state, const std::string& origin) {
  State::Slot& slot = state.slot;
  if (!state.request.url.IsHttpOrHttps())
    return true;  // file URLs open no connection
  if (slot.ticket == 0)
    slot.ticket = next_ticket_++;
  auto [entry, added] = hosts_.try_emplace(origin);
  Host& host = entry->second;
  if (added)
    host.origin = &entry->first;
  else if (host.idle)
    RemoveIdle(host);
  slot.host = &host;
  if (host.in_line == 0 && HasHostRoom(host) &&
      (host.multiplexes == 1 || HasTotalRoom())) {
    Take(state, host);
    return true;
  }
  // A redirect or retry keeps the place in line of its first start.
  auto at = std::upper_bound(
      host.waiting.begin(), host.waiting.end(), slot.ticket,
      [](uint64_t ticket, const Waiter& w) { return ticket < w.ticket; });
  host.waiting.insert(at, Waiter{slot.ticket, &state});
  ++host.in_line;
  slot.waiting = true;
  ++waiting_;
  DropLeft(host);  // the insert may have gone before left places
  Relist(host);
  return false;
}

void HostLimits::Release(State& state) {
  State::Slot& slot = state.slot;
  if ((!slot.waiting && !slot.held) || !slot.host)
    return;
  Host& host = *slot.host;
  if (slot.waiting) {
    auto at = std::lower_bound(
        host.waiting.begin(), host.waiting.end(), slot.ticket,
        [](const Waiter& w, uint64_t ticket) { return w.ticket < ticket; });
    // A left place may carry the same ticket (the transfer waited here
    // before); the live one is among those of that ticket.
    for (; at != host.waiting.end() && at->ticket == slot.ticket; ++at) {
      if (at->state == &state) {
        at->state = nullptr;
        --host.in_line;
        break;
      }
    }
    slot.waiting = false;
    --waiting_;
  }
  if (slot.held) {
    --host.active;
    if (slot.counts_total)
      --active_total_;
    slot.held = false;
  }
  DropLeft(host);
  // What a host showed about multiplexing is kept, for the most recently
  // used of such hosts; an idle HTTP/1.1 host has nothing to keep.
  slot.host = nullptr;
  if (host.active == 0 && host.in_line == 0) {
    Unlist(host);
    if (host.multiplexes == 1)
      AddIdle(host);
    else
      hosts_.erase(hosts_.find(*host.origin));
    return;
  }
  Relist(host);
}

void HostLimits::AddIdle(Host& host) {
  host.idle = true;
  host.idle_prev = idle_last_;
  host.idle_next = nullptr;
  (idle_last_ ? idle_last_->idle_next : idle_first_) = &host;
  idle_last_ = &host;
  if (++idle_count_ > kKeptIdleMultiplexingHosts) {
    // No transfer points at an idle host, so it can go.
    Host& oldest = *idle_first_;
    RemoveIdle(oldest);
    hosts_.erase(hosts_.find(*oldest.origin));
  }
}

void HostLimits::RemoveIdle(Host& host) {
  (host.idle_prev ? host.idle_prev->idle_next : idle_first_) = host.idle_next;
  (host.idle_next ? host.idle_next->idle_prev : idle_last_) = host.idle_prev;
  host.idle = false;
  host.idle_prev = host.idle_next = nullptr;
  --idle_count_;
}

HostLimits::State* HostLimits::Next() {
  if (waiting_ == 0)
    return nullptr;
  Host* best = nullptr;
  if (!ready_multiplexing_.empty())
    best = ready_multiplexing_.begin()->second;
  if (!ready_.empty() && HasTotalRoom() &&
      (!best || ready_.begin()->first < best->listed_ticket))
    best = ready_.begin()->second;
  if (!best)
    return nullptr;
  State* state = best->waiting.front().state;
  best->waiting.pop_front();
  --best->in_line;
  state->slot.waiting = false;
  --waiting_;
  Take(*state, *best);
  DropLeft(*best);
  Relist(*best);
  return state;
}

void HostLimits::SetMultiplexing(const State& state, bool multiplexes) {
  Host* host = state.slot.host;
  if (!host)
    return;
  host->multiplexes = multiplexes ? 1 : 0;
  Relist(*host);
}

bool HostLimits::HasHostRoom(const Host& host) const {
  if (limits_.per_host <= 0)
    return true;
  long most = limits_.per_host;
  if (host.multiplexes == 1)
    most *= kStreamsPerConnection;
  return host.active < most;
}

bool HostLimits::HasTotalRoom() const {
  return limits_.total <= 0 || active_total_ < limits_.total;
}

void HostLimits::Take(State& state, Host& host) {
  ++host.active;
  state.slot.counts_total = host.multiplexes != 1;
  if (state.slot.counts_total)
    ++active_total_;
  state.slot.held = true;
}

void HostLimits::DropLeft(Host& host) {
  std::deque<Waiter>& line = host.waiting;
  if (host.in_line == 0) {
    line.clear();
    return;
  }
  while (line.front().state == nullptr)
    line.pop_front();
  // Each drop of the left places is paid for by the leavings since the
  // last one, so leaving stays constant time on average.
  if (line.size() > 2 * host.in_line + 16) {
    line.erase(std::remove_if(line.begin(), line.end(),
                              [](const Waiter& w) { return !w.state; }),
               line.end());
  }
}

void HostLimits::Unlist(Host& host) {
  if (host.listed_ticket == 0)
    return;
  Ready& ready = host.listed_multiplexing ? ready_multiplexing_ : ready_;
  ready.erase({host.listed_ticket, &host});
  host.listed_ticket = 0;
}

void HostLimits::Relist(Host& host) {
  uint64_t ticket = 0;
  if (host.in_line > 0 && HasHostRoom(host))
    ticket = host.waiting.front().ticket;
  const bool multiplexing = host.multiplexes == 1;
  if (ticket == host.listed_ticket &&
      (ticket == 0 || multiplexing == host.listed_multiplexing))
    return;  // listed as it should be
  Unlist(host);
  if (ticket == 0)
    return;
  (multiplexing ? ready_multiplexing_ : ready_).emplace(ticket, &host);
  host.listed_ticket = ticket;
  host.listed_multiplexing = multiplexing;
}

}  // namespace platform
}  // namespace veltro
