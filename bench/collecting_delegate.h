// A connection delegate that only collects the body: the bare URL loading
// layer, for benchmarks that compare the library's own cost against it.
#ifndef LOOMWIRE_BENCH_COLLECTING_DELEGATE_H_
#define LOOMWIRE_BENCH_COLLECTING_DELEGATE_H_

#include <cstddef>
#include <vector>

#include "loomwire/platform/connection.h"

namespace loomwire_bench {

class CollectingDelegate : public veltro::platform::ConnectionDelegate {
 public:
  void DidReceiveData(veltro::platform::Connection&,
                      const unsigned char* data,
                      std::size_t length) override {
    body.insert(body.end(), data, data + length);
  }
  void DidFinishLoading(veltro::platform::Connection&) override {
    done = ok = true;
  }
  void DidFailWithError(veltro::platform::Connection&,
                        const veltro::platform::Error&) override {
    done = true;
  }
  std::vector<unsigned char> body;
  bool done = false;
  bool ok = false;
};

}  // namespace loomwire_bench

#endif  // LOOMWIRE_BENCH_COLLECTING_DELEGATE_H_
