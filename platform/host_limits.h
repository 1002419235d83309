// Which transfers of a transport are in libcurl's hands at once, under the
// run loop's connection limits. Transfers beyond the limits wait here, in
// the order they were started, and start as places free up; libcurl gets a
// handle only when the limits leave room, so its own queue (which does not
// keep the order) rarely holds one. A host counts one place per transfer
// while it speaks HTTP/1.1 (one transfer per connection) and takes
// kStreamsPerConnection transfers per connection once it has shown that it
// multiplexes (HTTP/2). The total limit counts the transfers to hosts that
// do not multiplex; libcurl's own total limit bounds the connections of the
// others. One per transport, used from its thread only. Internal to the
// library.
#ifndef LOOMWIRE_PLATFORM_HOST_LIMITS_H_
#define LOOMWIRE_PLATFORM_HOST_LIMITS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include <loomwire/platform/connection.h>
#include <loomwire/platform/run_loop.h>

namespace veltro {
namespace platform {

// Streams libcurl runs at once on one multiplexed connection.
constexpr long kStreamsPerConnection = 100;

// Idle hosts that showed they multiplex, kept so that their next transfers
// need not learn it again; beyond this many the longest idle is forgotten.
constexpr std::size_t kKeptIdleMultiplexingHosts = 256;

class HostLimits {
 public:
  using State = Connection::State;

  // New limits apply to the transfers waiting now as well.
  void SetLimits(const ConnectionLimits& limits);
  const ConnectionLimits& Limits() const { return limits_; }

  // Takes a place for the transfer of state.request, whose origin is
  // `origin`, when the limits leave room (true); otherwise the transfer
  // waits, in order of its first start, until Next hands it back.
  bool Acquire(State& state, const std::string& origin);
  // Gives back the transfer's place, or takes it out of the queue.
  void Release(State& state);
  // The first waiting transfer that fits now, with its place taken; null
  // when none does.
  State* Next();
  // What the host of state.request showed: whether it multiplexes.
  void SetMultiplexing(const State& state, bool multiplexes);

  // Transfers waiting, all hosts together.
  std::size_t Waiting() const { return waiting_; }

  // The records of the line, public so that a transfer's slot can point at
  // its host; only the functions above change them.
  //
  // A place in a host's line; `state` is null once the transfer left it.
  // Left places stay until they reach the front or outnumber the others,
  // so that leaving from anywhere in a long line costs a search, not a
  // shift of everything behind it.
  struct Waiter {
    uint64_t ticket;
    State* state;
  };
  struct Host {
    const std::string* origin = nullptr;  // its key in hosts_
    long active = 0;
    int multiplexes = -1;        // -1 not known yet, 0 no, 1 yes
    std::deque<Waiter> waiting;  // in ticket order; the front one is in line
    std::size_t in_line = 0;     // waiters whose state is not null
    // Listed in a ready set under its first waiter's ticket while it has one
    // and room under its own limit; 0 when not listed.
    uint64_t listed_ticket = 0;
    bool listed_multiplexing = false;
    // Neighbours in the list of idle multiplexing hosts, longest idle
    // first; both null and not `idle` while the host is in use.
    bool idle = false;
    Host* idle_prev = nullptr;
    Host* idle_next = nullptr;
  };

 private:
  // Hosts with a waiter and room under their own limit, by the ticket of
  // their first waiter: Next looks at the first of each set only. Hosts
  // that multiplex are apart because the total limit does not hold them.
  using Ready = std::set<std::pair<uint64_t, Host*>>;

  bool HasHostRoom(const Host& host) const;
  bool HasTotalRoom() const;
  void Take(State& state, Host& host);
  // Pops left places at the front; drops them all when they are most.
  static void DropLeft(Host& host);
  void Unlist(Host& host);
  void Relist(Host& host);
  // The idle list: a multiplexing host joins it when its last transfer
  // leaves, and leaves it when a transfer comes for it or it is forgotten.
  void AddIdle(Host& host);
  void RemoveIdle(Host& host);

  ConnectionLimits limits_;
  std::unordered_map<std::string, Host> hosts_;
  Ready ready_;               // hosts that do not multiplex (or not known)
  Ready ready_multiplexing_;  // hosts that do
  long active_total_ = 0;     // places counted against the total limit
  std::size_t waiting_ = 0;
  uint64_t next_ticket_ = 1;
  Host* idle_first_ = nullptr;
  Host* idle_last_ = nullptr;
  std::size_t idle_count_ = 0;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_HOST_LIMITS_H_
