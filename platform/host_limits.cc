#include "loomwire/platform/host_limits.h"

#include <algorithm>
#include <utility>

#include "loomwire/platform/transport.h"

namespace veltro {
namespace platform {

bool HostLimits::Acquire(State& state, std::string origin) {
  State::Slot& slot = state.slot;
  if (!state.request.url.IsHttpOrHttps())
    return true;  // file URLs open no connection
  slot.host = std::move(origin);
  if (slot.ticket == 0)
    slot.ticket = next_ticket_++;
  Host& host = hosts_[slot.host];
  if (host.waiting.empty() && HasRoom(host)) {
    Take(state, host);
    return true;
  }
  // A redirect or retry keeps the place in line of its first start.
  auto at = std::upper_bound(
      host.waiting.begin(), host.waiting.end(), slot.ticket,
      [](uint64_t ticket, const State* s) { return ticket < s->slot.ticket; });
  host.waiting.insert(at, &state);
  slot.waiting = true;
  ++waiting_;
  return false;
}

void HostLimits::Release(State& state) {
  State::Slot& slot = state.slot;
  if (!slot.waiting && !slot.held)
    return;
  auto it = hosts_.find(slot.host);
  if (it == hosts_.end())
    return;
  Host& host = it->second;
  if (slot.waiting) {
    auto at = std::find(host.waiting.begin(), host.waiting.end(), &state);
    if (at != host.waiting.end())
      host.waiting.erase(at);
    slot.waiting = false;
    --waiting_;
  }
  if (slot.held) {
    --host.active;
    if (slot.counts_total)
      --active_total_;
    slot.held = false;
  }
  // What a host showed about multiplexing is kept; an idle HTTP/1.1 host
  // has nothing to keep.
  if (host.active == 0 && host.waiting.empty() && host.multiplexes != 1)
    hosts_.erase(it);
}

HostLimits::State* HostLimits::Next() {
  if (waiting_ == 0)
    return nullptr;
  Host* best = nullptr;
  for (auto& entry : hosts_) {
    Host& host = entry.second;
    if (host.waiting.empty() || !HasRoom(host))
      continue;
    if (!best ||
        host.waiting.front()->slot.ticket < best->waiting.front()->slot.ticket)
      best = &host;
  }
  if (!best)
    return nullptr;
  State* state = best->waiting.front();
  best->waiting.pop_front();
  state->slot.waiting = false;
  --waiting_;
  Take(*state, *best);
  return state;
}

void HostLimits::SetMultiplexing(const State& state, bool multiplexes) {
  if (state.slot.host.empty())
    return;
  auto it = hosts_.find(state.slot.host);
  if (it != hosts_.end())
    it->second.multiplexes = multiplexes ? 1 : 0;
}

bool HostLimits::HasRoom(const Host& host) const {
  if (limits_.per_host > 0) {
    long most = limits_.per_host;
    if (host.multiplexes == 1)
      most *= kStreamsPerConnection;
    if (host.active >= most)
      return false;
  }
  return host.multiplexes == 1 || limits_.total <= 0 ||
         active_total_ < limits_.total;
}

void HostLimits::Take(State& state, Host& host) {
  ++host.active;
  state.slot.counts_total = host.multiplexes != 1;
  if (state.slot.counts_total)
    ++active_total_;
  state.slot.held = true;
}

}  // namespace platform
}  // namespace veltro
