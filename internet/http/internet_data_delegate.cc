// Default behaviour of the caller-side delegate of asynchronous transfers.
#include "loomwire/internet/http/internet_data.h"

namespace veltro {
namespace internet {

using utils::CNotificationCenter;
using utils::veltro_ustring;

// The in-class initialisers supply the null names and zero figures.
InternetDataDelegate::InternetDataDelegate() = default;

InternetDataDelegate::InternetDataDelegate(void* target,
                                           unsigned int finished_id,
                                           const char* finished_notification,
                                           unsigned int failed_id,
                                           const char* failed_notification)
    : target_(target),
      finished_id_(finished_id),
      failed_id_(failed_id),
      finished_notification_(finished_notification),
      failed_notification_(failed_notification) {}

// Nothing is released: target_ and both notification names belong to the caller.
InternetDataDelegate::~InternetDataDelegate() = default;

bool InternetDataDelegate::ConnectionDidReceiveData(InternetData* /*data*/,
                                                    long long received,
                                                    long long expected,
                                                    bool first,
                                                    void* /*context*/) {
  if (first) {
    bytes_received_ = 0;
    percent_complete_ = 0.0;
  }
  // `received` is already a running total, so it is assigned, not added. With 1000 bytes expected,
  // totals of 250 and 1000 give 25 and 100 percent; 500 bytes of an unknown length give -50000, so
  // readers should take a negative figure as unknown.
  bytes_received_ = received;
  // An unknown length (-1) gives a negative figure; 0 has none.
  percent_complete_ = expected != 0 ? static_cast<double>(bytes_received_) /
                                          static_cast<double>(expected) * 100.0
                                    : 0.0;
  // Called after both figures are stored, so an override can read them for the current piece.
  OnRequestProgressUpdated();
  return true;
}

// The event methods forward to the OnRequest hooks, so a derived class can override just those and
// leave the event methods alone.
void InternetDataDelegate::ConnectionDidFinishLoading(InternetData* data,
                                                      void* context) {
  OnRequestFinishedLoading(data, context);
}

void InternetDataDelegate::ConnectionDidCancelAuthentication(InternetData* data,
                                                             void* context) {
  // Refused authentication and other failures meet in OnRequestFailed; an override of that hook
  // can tell them apart only by the message, while overriding this method separates them directly.
  OnRequestFailed(data, veltro_ustring("Authentication Failed"), context);
}

void InternetDataDelegate::ConnectionDidFail(InternetData* data,
                                             const veltro_ustring& message,
                                             void* context) {
  OnRequestFailed(data, message, context);
}

// Neither the record nor the delegate is deleted by default, so whoever owns them must release
// them.
void InternetDataDelegate::ConnectionDidComplete(InternetData* /*data*/,
                                                 void* /*context*/) {}

// An override that does not call this base version posts no notification unless it calls the Send
// method itself.
void InternetDataDelegate::OnRequestFinishedLoading(InternetData* /*data*/,
                                                    void* /*context*/) {
  SendRequestFinishedLoadingNotification();
}

void InternetDataDelegate::OnRequestProgressUpdated() {}

// The message is dropped here: the notification is sent with its name and a null argument, so a
// listener that needs the reason has to get it another way, such as an override of this hook.
void InternetDataDelegate::OnRequestFailed(InternetData* /*data*/,
                                           const veltro_ustring& /*message*/,
                                           void* /*context*/) {
  SendRequestFailedNotification();
}

// Progress is still counted for a dropped piece, because ConnectionDidReceiveData follows with the
// same figures.
void InternetDataDelegate::OnBodyPiece(InternetData* /*data*/,
                                       void* /*context*/,
                                       const unsigned char* /*bytes*/,
                                       std::size_t /*length*/,
                                       long long /*received*/,
                                       long long /*expected*/) {}

void InternetDataDelegate::SendRequestFinishedLoadingNotification() {
  CNotificationCenter::Default().SendNotification(finished_notification_,
                                                  nullptr);
}

// Not virtual, like its counterpart above; to change what a failure does, override
// OnRequestFailed.
void InternetDataDelegate::SendRequestFailedNotification() {
  CNotificationCenter::Default().SendNotification(failed_notification_,
                                                  nullptr);
}

}  // namespace internet
}  // namespace veltro
