#include "tests/support/fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace loomwire_test {

bool MakeFifo(const std::string& path) {
  return mkfifo(path.c_str(), 0600) == 0;
}

bool ReturnsPromptly(const std::string& fifo,
                     const std::function<void()>& call,
                     int seconds) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&call, &done] {
    call();
    done.set_value();
  });
  const bool prompt = finished.wait_for(std::chrono::seconds(seconds)) ==
                      std::future_status::ready;
  // A reader blocked in open() or read() sees a writer come and go, then
  // the end of the file.
  for (int attempt = 0;
       attempt < 100 && finished.wait_for(std::chrono::milliseconds(50)) !=
                            std::future_status::ready;
       ++attempt) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
      close(fd);
  }
  worker.join();
  return prompt;
}

}  // namespace loomwire_test
