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

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include <loomwire/platform/connection.h>
#include <loomwire/platform/run_loop.h>

namespace veltro {
namespace platform {

// Streams libcurl runs at once on one multiplexed connection.
constexpr long kStreamsPerConnection = 100;

class HostLimits {
 public:
  using State = Connection::State;

  void SetLimits(const ConnectionLimits& limits) { limits_ = limits; }
  const ConnectionLimits& Limits() const { return limits_; }

  // Takes a place for the transfer of state.request, whose origin is
  // `origin`, when the limits leave room (true); otherwise the transfer
  // waits, in order of its first start, until Next hands it back.
  bool Acquire(State& state, std::string origin);
  // Gives back the transfer's place, or takes it out of the queue.
  void Release(State& state);
  // The first waiting transfer that fits now, with its place taken; null
  // when none does.
  State* Next();
  // What the host of state.request showed: whether it multiplexes.
  void SetMultiplexing(const State& state, bool multiplexes);

 private:
  struct Host {
    long active = 0;
    int multiplexes = -1;  // -1 not known yet, 0 no, 1 yes
    std::deque<State*> waiting;
  };

  bool HasRoom(const Host& host) const;
  void Take(State& state, Host& host);

  ConnectionLimits limits_;
  std::unordered_map<std::string, Host> hosts_;
  long active_total_ = 0;  // places counted against the total limit
  std::size_t waiting_ = 0;
  uint64_t next_ticket_ = 1;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_HOST_LIMITS_H_
