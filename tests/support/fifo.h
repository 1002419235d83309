// Bounded checks that code given a FIFO returns instead of waiting for a
// writer.
#ifndef LOOMWIRE_TESTS_SUPPORT_FIFO_H_
#define LOOMWIRE_TESTS_SUPPORT_FIFO_H_

#include <functional>
#include <string>

namespace loomwire_test {

// Makes a FIFO at `path`; false when it cannot.
bool MakeFifo(const std::string& path);

// Runs `call` on a thread and tells whether it returned within
// `seconds`. A call still blocked on the FIFO at `fifo` is then released
// by opening and closing the FIFO's write end, so the test ends either
// way.
bool ReturnsPromptly(const std::string& fifo,
                     const std::function<void()>& call,
                     int seconds = 5);

}  // namespace loomwire_test

#endif  // LOOMWIRE_TESTS_SUPPORT_FIFO_H_
