// An endless body under a memory limit: a child process with a few GiB of
// address space downloads it and must end with the limit failure instead
// of dying. The parent never runs a transfer itself, so the child starts
// from a clean transport.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "loomwire/internet/http/internet_data.h"
#include "tests/support/test_server.h"

namespace veltro {
namespace internet {
namespace {

using loomwire_test::TestServer;
using utils::veltro_ustring;

class FailureText : public InternetDataDelegate {
 public:
  void ConnectionDidFail(InternetData*,
                         const veltro_ustring& text,
                         void*) override {
    message = text.utf8();
  }
  std::string message;
};

// In a child with `address_space` bytes of address space, downloads the
// endless body with the record's limit at `max_body`. Exit status: 0 for
// the limit failure, 1 for any other end; a crash shows as a signal. Unused
// where the sanitizer's skip leaves no caller.
[[maybe_unused]] int DownloadEndless(uint64_t address_space,
                                     uint64_t max_body) {
  pid_t child = fork();
  if (child == 0) {
    rlimit limit{address_space, address_space};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
      _exit(2);
    InternetData d(veltro_ustring(TestServer::Get().HttpUrl("/endless")));
    d.max_body_bytes_ = max_body;
    FailureText failure;
    d.delegate_ = &failure;
    bool loaded = d.Download();
    _exit(!loaded && failure.message ==
                         "Internet request failed: The response exceeds the "
                         "maximum size the application holds."
              ? 0
              : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child)
    return -1;
  return status;
}

TEST(MemoryLimitTest, EndlessBodyFailsInsteadOfExhaustingMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than this";
#else
  ASSERT_TRUE(TestServer::Get().Available()) << "test server not running";
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  // The record's limit comes first.
  EXPECT_EQ(DownloadEndless(3 * kGiB, kGiB / 2), 0);
  // The default limit is above what the process may allocate: the failed
  // allocation ends the transfer the same way.
  EXPECT_EQ(DownloadEndless(kGiB, platform::kDefaultMaxBodyBytes), 0);
#endif
}

}  // namespace
}  // namespace internet
}  // namespace veltro
