// A transfer delegate that writes down every call it gets, for the tests of
// asynchronous transfers, and the body a record holds.
#ifndef LOOMWIRE_TESTS_SUPPORT_RECORDING_DELEGATE_H_
#define LOOMWIRE_TESTS_SUPPORT_RECORDING_DELEGATE_H_

#include <functional>
#include <string>
#include <vector>

#include "loomwire/internet/http/internet_data.h"

namespace loomwire_test {

using veltro::internet::InternetData;

// Records calls as short texts, in the order they came: "data" (the first
// piece only; data_calls counts them all), "finish", "cancel",
// "fail 'MESSAGE'", "on finished", "on failed 'MESSAGE'", "complete". Every
// call but ConnectionDidComplete goes on to the default behaviour, so
// bytes_received_ and the notifications work as usual.
class RecordingDelegate : public veltro::internet::InternetDataDelegate {
 public:
  // The names of the notifications posted when a transfer finishes or
  // fails (ids 1 and 2); null for none.
  explicit RecordingDelegate(const char* finished = nullptr,
                             const char* failed = nullptr);

  bool ConnectionDidReceiveData(InternetData* data,
                                long long received,
                                long long expected,
                                bool first,
                                void* context) override;
  void ConnectionDidFinishLoading(InternetData* data, void* context) override;
  void ConnectionDidCancelAuthentication(InternetData* data,
                                         void* context) override;
  void ConnectionDidFail(InternetData* data,
                         const veltro::utils::veltro_ustring& message,
                         void* context) override;
  // Counts, keeps the context and destroys the record when asked to.
  void ConnectionDidComplete(InternetData* data, void* context) override;
  void OnRequestFinishedLoading(InternetData* data, void* context) override;
  void OnRequestFailed(InternetData* data,
                       const veltro::utils::veltro_ustring& message,
                       void* context) override;

  // What ConnectionDidReceiveData answers; false cancels the transfer.
  bool accept_data = true;
  // Deletes the record inside ConnectionDidComplete.
  bool destroy_on_complete = false;
  // Called inside ConnectionDidFinishLoading, before the default.
  std::function<void(InternetData*)> on_finish;

  std::vector<std::string> calls;
  int data_calls = 0;
  int completed = 0;
  void* last_context = nullptr;
};

// The body a record holds, or "(none)".
std::string Body(const InternetData& data);

}  // namespace loomwire_test

#endif  // LOOMWIRE_TESTS_SUPPORT_RECORDING_DELEGATE_H_
