/*
 * Turns transfer callbacks into an ordered list of texts that a test can compare in one assertion.
 * Overrides push their entry before handing the call to InternetDataDelegate, so callbacks the
 * base class makes in turn land later in the list. Completion is the exception: it stays here, and
 * may end the record's life.
 */
#include "tests/support/recording_delegate.h"

namespace loomwire_test {

using veltro::internet::InternetDataDelegate;
using veltro::utils::veltro_ustring;

RecordingDelegate::RecordingDelegate(const char* finished, const char* failed)
    : InternetDataDelegate(nullptr, 1, finished, 2, failed) {}

bool RecordingDelegate::ConnectionDidReceiveData(InternetData* data,
                                                 long long received,
                                                 long long expected,
                                                 bool first,
                                                 void* context) {
  // A body arriving in three pieces leaves one "data" entry and raises data_calls by three, so
  // expected lists don't depend on how the network splits it.
  if (first)
    calls.push_back("data");
  ++data_calls;
  InternetDataDelegate::ConnectionDidReceiveData(data, received, expected,
                                                 first, context);
  // The base class's own answer is dropped; the test's setting decides.
  return accept_data;
}

void RecordingDelegate::ConnectionDidFinishLoading(InternetData* data,
                                                   void* context) {
  calls.push_back("finish");
  if (on_finish)
    on_finish(data);
  InternetDataDelegate::ConnectionDidFinishLoading(data, context);
}

void RecordingDelegate::ConnectionDidCancelAuthentication(InternetData* data,
                                                          void* context) {
  calls.push_back("cancel");
  InternetDataDelegate::ConnectionDidCancelAuthentication(data, context);
}

void RecordingDelegate::ConnectionDidFail(InternetData* data,
                                          const veltro_ustring& message,
                                          void* context) {
  calls.push_back("fail '" + message.utf8() + "'");
  InternetDataDelegate::ConnectionDidFail(data, message, context);
}

void RecordingDelegate::ConnectionDidComplete(InternetData* data,
                                              void* context) {
  calls.push_back("complete");
  ++completed;
  last_context = context;
  // Stays last, since `data` dangles afterwards. The record must come from new, and the test must
  // not delete it again.
  if (destroy_on_complete)
    delete data;
}

void RecordingDelegate::OnRequestFinishedLoading(InternetData* data,
                                                 void* context) {
  calls.push_back("on finished");
  InternetDataDelegate::OnRequestFinishedLoading(data, context);
}

void RecordingDelegate::OnRequestFailed(InternetData* data,
                                        const veltro_ustring& message,
                                        void* context) {
  calls.push_back("on failed '" + message.utf8() + "'");
  InternetDataDelegate::OnRequestFailed(data, message, context);
}

std::string Body(const InternetData& data) {
  // The explicit length keeps zero bytes in the body. A non-null buffer of length 0 gives "",
  // distinct from "(none)".
  return data.data_ ? std::string(reinterpret_cast<char*>(data.data_),
                                  data.data_length_)
                    : std::string("(none)");
}

}  // namespace loomwire_test
