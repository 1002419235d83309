// The wall clock. Every expiry and date check of the library reads the time
// here, so a test can set it instead of sleeping.
#ifndef LOOMWIRE_PLATFORM_CLOCK_H_
#define LOOMWIRE_PLATFORM_CLOCK_H_

#include <chrono>

#include <loomwire/platform/export.h>

namespace veltro {
namespace platform {

// The current time: the system clock, or the time a ScopedClockOverride
// set. Lock-free; safe from any thread.
LOOMWIRE_EXPORT std::chrono::system_clock::time_point Now();

// For tests: while it lives, Now() returns the time it holds and does not
// move by itself. Overrides nest; destroying one brings back what was
// there before it. Create and destroy them on one thread, not while other
// threads set the clock.
class LOOMWIRE_EXPORT ScopedClockOverride {
 public:
  // Freezes the clock at the current time.
  ScopedClockOverride();
  explicit ScopedClockOverride(std::chrono::system_clock::time_point at);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

  void Set(std::chrono::system_clock::time_point at);
  void Advance(std::chrono::system_clock::duration by);

 private:
  std::chrono::system_clock::rep previous_;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_CLOCK_H_
