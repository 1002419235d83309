#include "loomwire/platform/clock.h"

#include <atomic>
#include <limits>

namespace veltro {
namespace platform {
namespace {

using Clock = std::chrono::system_clock;

// The overriding time as a count of the clock's ticks; kReal when none is
// set. The earliest representable time is never a useful override.
constexpr Clock::rep kReal = std::numeric_limits<Clock::rep>::min();
std::atomic<Clock::rep> g_override{kReal};

}  // namespace

Clock::time_point Now() {
  const Clock::rep ticks = g_override.load(std::memory_order_relaxed);
  if (ticks == kReal)
    return Clock::now();
  return Clock::time_point(Clock::duration(ticks));
}

ScopedClockOverride::ScopedClockOverride() : ScopedClockOverride(Now()) {}

ScopedClockOverride::ScopedClockOverride(Clock::time_point at)
    : previous_(g_override.load()) {
  Set(at);
}

ScopedClockOverride::~ScopedClockOverride() {
  g_override.store(previous_);
}

void ScopedClockOverride::Set(Clock::time_point at) {
  g_override.store(at.time_since_epoch().count());
}

void ScopedClockOverride::Advance(Clock::duration by) {
  Set(Now() + by);
}

}  // namespace platform
}  // namespace veltro
