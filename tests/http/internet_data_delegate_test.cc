// The default behaviour of InternetDataDelegate: progress figures and the
// notifications it posts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loomwire/internet/http/internet_data.h"

namespace veltro {
namespace internet {
namespace {

using utils::CNotificationCenter;

// Keeps the percentage as it stands at each progress call, so a test can check every step and not
// just the last value.
class CountingDelegate : public InternetDataDelegate {
 public:
  using InternetDataDelegate::InternetDataDelegate;
  void OnRequestProgressUpdated() override {
    percents.push_back(percent_complete_);
  }
  std::vector<double> percents;
};

// The second argument is the running total, not the size of the piece, and the percentage is total
// * 100 / expected: 300 of 1000 gives 30. An unknown length of -1 goes through the same sum, so 10
// gives -1000, while a length of 0 gives 0 and no division by zero.
TEST(InternetDataDelegateTest, ProgressFigures) {
  struct Case {
    const char* name;
    long long expected;
    std::vector<long long> totals;  // running totals of three pieces
    std::vector<double> percents;
  } cases[] = {
      {"known length", 1000, {300, 500, 1000}, {30.0, 50.0, 100.0}},
      // Not truncated: 1/3 of the way.
      {"fraction kept", 3, {1, 2, 3}, {100.0 / 3, 200.0 / 3, 100.0}},
      {"unknown length", -1, {10, 30, 60}, {-1000.0, -3000.0, -6000.0}},
      {"zero length", 0, {10, 30, 60}, {0.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingDelegate d;
    // The first piece must replace this value, not add to it: the total after it is 300, not 1299.
    d.bytes_received_ = 999;  // left from an earlier transfer
    for (size_t i = 0; i < c.totals.size(); ++i) {
      EXPECT_TRUE(d.ConnectionDidReceiveData(nullptr, c.totals[i], c.expected,
                                             i == 0, nullptr));
      EXPECT_EQ(d.bytes_received_, c.totals[i]);
    }
    // Exactly one progress call per piece. The check has to stop the test on a mismatch, since the
    // loop below indexes both lists.
    ASSERT_EQ(d.percents.size(), c.percents.size());
    for (size_t i = 0; i < c.percents.size(); ++i)
      EXPECT_DOUBLE_EQ(d.percents[i], c.percents[i]) << i;
  }
}

// A cancelled authentication posts the failure name, which is why it appears twice below, and
// completion posts nothing.
TEST(InternetDataDelegateTest, PostsItsNotifications) {
  std::vector<std::string> posted;
  auto& center = CNotificationCenter::Default();
  int ids[] = {
      center.AddObserver("test.finished",
                         [&](const char* n, void*) { posted.push_back(n); }),
      center.AddObserver("test.failed",
                         [&](const char* n, void*) { posted.push_back(n); }),
  };
  InternetDataDelegate d(nullptr, 1, "test.finished", 2, "test.failed");
  d.ConnectionDidFinishLoading(nullptr, nullptr);
  d.ConnectionDidFail(nullptr, utils::veltro_ustring("x"), nullptr);
  d.ConnectionDidCancelAuthentication(nullptr, nullptr);
  d.ConnectionDidComplete(nullptr, nullptr);
  EXPECT_EQ(posted, (std::vector<std::string>{"test.finished", "test.failed",
                                              "test.failed"}));

  // Without names nothing is posted and nothing breaks.
  posted.clear();
  InternetDataDelegate unnamed;
  unnamed.ConnectionDidFinishLoading(nullptr, nullptr);
  unnamed.ConnectionDidFail(nullptr, utils::veltro_ustring("x"), nullptr);
  EXPECT_TRUE(posted.empty());
  // The observers hold a reference to the local list, and the default center outlives this test,
  // so they must be removed before the list goes away.
  for (int id : ids)
    center.RemoveObserver(id);
}

}  // namespace
}  // namespace internet
}  // namespace veltro
