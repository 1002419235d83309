// A first-in, first-out queue in one ring of slots that keeps its room
// between bursts, so that queueing and taking an element costs no
// allocation once the ring is large enough. A slot taken is reset to a
// default T at once, so nothing it held outlives its turn. Adding may move
// the elements: a reference from back() lasts until the next
// emplace_back(). Internal to the library.
#ifndef LOOMWIRE_PLATFORM_RING_QUEUE_H_
#define LOOMWIRE_PLATFORM_RING_QUEUE_H_

#include <cstddef>
#include <utility>
#include <vector>

namespace veltro {
namespace platform {

template <typename T>
class RingQueue {
 public:
  // Slots kept when the queue runs empty; a larger ring, grown for a
  // burst, is let go then.
  static constexpr std::size_t kKeptSlots = 1024;

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

  T& front() { return slots_[head_]; }
  T& back() { return slots_[Slot(count_ - 1)]; }

  // A default T at the end.
  T& emplace_back() {
    if (count_ == slots_.size())
      Grow();
    T& slot = slots_[Slot(count_)];
    ++count_;
    return slot;
  }

  // Moves the first element out.
  T PopFront() {
    T value = std::move(slots_[head_]);
    slots_[head_] = T();
    head_ = Slot(1);
    if (--count_ == 0)
      Emptied();
    return value;
  }

  // Drops the elements for which pred is true; the others keep their order.
  template <typename Pred>
  void RemoveIf(Pred pred) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      T& element = slots_[Slot(i)];
      if (pred(element))
        continue;
      if (kept != i)
        slots_[Slot(kept)] = std::move(element);
      ++kept;
    }
    for (std::size_t i = kept; i < count_; ++i)
      slots_[Slot(i)] = T();
    count_ = kept;
    if (count_ == 0)
      Emptied();
  }

  void clear() {
    RemoveIf([](const T&) { return true; });
  }

 private:
  // The slot i places after the head; the ring's size is a power of two.
  std::size_t Slot(std::size_t i) const {
    return (head_ + i) & (slots_.size() - 1);
  }

  void Grow() {
    std::vector<T> larger(slots_.empty() ? 16 : slots_.size() * 2);
    for (std::size_t i = 0; i < count_; ++i)
      larger[i] = std::move(slots_[Slot(i)]);
    slots_.swap(larger);
    head_ = 0;
  }

  void Emptied() {
    head_ = 0;
    if (slots_.size() > kKeptSlots)
      std::vector<T>(kKeptSlots).swap(slots_);
  }

  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_RING_QUEUE_H_
