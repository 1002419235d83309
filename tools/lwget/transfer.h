// One URL's transfer through the library's transfer record, synchronous or
// asynchronous, and the run of all URLs of a command line.
#ifndef LOOMWIRE_TOOLS_LWGET_TRANSFER_H_
#define LOOMWIRE_TOOLS_LWGET_TRANSFER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loomwire/internet/http/internet_data.h"
#include "loomwire/platform/run_loop.h"
#include "loomwire/platform/transfer_info.h"
#include "tools/lwget/options.h"

namespace lwget {

class ProgressReporter;

// One URL of the command line as it is loaded: without credentials written
// into it, which are then the ones offered.
struct Target {
  std::string url;
  bool has_credentials = false;
  std::string user;
  std::string password;
};

// What every transfer of one run shares.
struct RunContext {
  const Options* options = nullptr;
  std::vector<Target> targets;  // one per URL, in order
  // The request body; used only when has_body (an empty body is still a
  // POST).
  std::string body;
  bool has_body = false;
  std::string content_type;  // of a -F body; empty otherwise
  std::string cookie_text;   // -b with cookies rather than a file
  bool use_jar = false;      // the library's jar is in use (-b FILE, -c)
  ProgressReporter* progress = nullptr;  // null: no progress bar
};

class Transfer;

// Told about every transfer's progress and end, from the thread's run loop
// (or from inside a synchronous transfer).
class TransferObserver {
 public:
  // The transfer's figures before this piece of body.
  virtual void OnProgress(Transfer* transfer,
                          int64_t old_received,
                          int64_t old_expected) = 0;
  virtual void OnDone(Transfer* transfer) = 0;

 protected:
  ~TransferObserver() = default;
};

class Transfer : public veltro::internet::InternetDataDelegate {
 public:
  // `index` is the URL's place on the command line.
  Transfer(const RunContext& context,
           const Target& target,
           size_t index,
           TransferObserver* observer);
  ~Transfer() override;

  // Writes each piece of body as it arrives instead of leaving the whole
  // body in the record, which then ends up holding none of it. Call
  // before the transfer starts. `sink` returns false with *error set when
  // it cannot write; the transfer is then cancelled and fails with that
  // error. With --fail, the body of a status of 400 or more is dropped.
  using Sink = std::function<
      bool(const unsigned char* data, size_t length, std::string* error)>;
  void StreamTo(Sink sink);
  bool streaming() const { return static_cast<bool>(sink_); }

  // Asks for the body from this offset on (-C); call before the start.
  void ResumeFrom(int64_t offset) { resume_from_ = offset; }
  // The status of the response whose body is arriving, 0 before one.
  int arriving_status() const { return arriving_status_; }

  // Blocks until the transfer has ended, retries included.
  void RunSynchronously();
  // Starts the transfer on this thread's run loop and returns at once;
  // done() turns true from the run loop.
  void Start();

  bool started() const { return started_; }
  bool done() const { return done_; }
  // The transfer finished loading: status, fields and body are there.
  bool loaded() const { return loaded_; }
  // The library's failure text, when the transfer did not load.
  const std::string& failure() const { return failure_; }
  // The transfer layer's result code and text behind the failure; 0 and
  // empty when there is none.
  int failure_cause() const { return failure_cause_; }
  const std::string& failure_detail() const { return failure_detail_; }
  // The failure is the output's: a body could not be written.
  bool write_failed() const { return !write_error_.empty(); }
  // Ends a transfer that can no longer make progress.
  void Abandon(const std::string& reason);

  // The URL of the last response, after redirects; the URL as given
  // before a response.
  const std::string& effective_url() const { return effective_url_; }
  // Seconds from the start of the last attempt to its end.
  double seconds() const { return seconds_; }

  // -v has shown a request head of the last attempt; a file URL has none.
  bool heads_printed() const { return shown_requests_ > 0; }

  // The library's figures of the last attempt; all zero before its end.
  const veltro::platform::TransferInfo& info() const { return info_; }

  int64_t bytes_received() const { return bytes_received_; }
  int64_t bytes_expected() const { return bytes_expected_; }

  const std::string& url() const { return url_; }
  size_t index() const { return index_; }
  veltro::internet::InternetData& record() { return *record_; }
  // Frees the record and its body once the result has been written.
  void Release() { record_.reset(); }

  // --- InternetDataDelegate
  bool ConnectionDidReceiveData(veltro::internet::InternetData* data,
                                long long received,
                                long long expected,
                                bool first,
                                void* context) override;
  void ConnectionDidFinishLoading(veltro::internet::InternetData* data,
                                  void* context) override;
  void ConnectionDidCancelAuthentication(veltro::internet::InternetData* data,
                                         void* context) override;
  void ConnectionDidFail(veltro::internet::InternetData* data,
                         const veltro::utils::veltro_ustring& message,
                         void* context) override;
  void ConnectionDidComplete(veltro::internet::InternetData* data,
                             void* context) override;
  // A piece of the streamed body, written through the sink.
  void OnBodyPiece(veltro::internet::InternetData* data,
                   void* context,
                   const unsigned char* bytes,
                   size_t length,
                   long long received,
                   long long expected) override;

 private:
  // A fresh record for the next attempt.
  void MakeRecord();
  void StartAttempt();
  // After an attempt: whether another one is due, and if so says so and
  // gives the wait before it.
  bool NextAttempt(std::chrono::milliseconds* wait);
  void Finish();

  // Header fields, cookie line and body on the record.
  void Prepare();
  // With -v, the heads of the attempt not shown yet, on standard error:
  // each request as sent, then the heads that came back for it.
  void PrintHeads();

  const RunContext& context_;
  std::string url_;
  Target target_;
  size_t index_;
  TransferObserver* observer_;
  std::unique_ptr<veltro::internet::InternetData> record_;
  Sink sink_;
  std::string write_error_;
  bool synchronous_ = false;
  bool started_ = false;
  bool done_ = false;
  bool loaded_ = false;
  std::string failure_;
  int failure_cause_ = 0;
  std::string failure_detail_;
  veltro::platform::TransferInfo info_;
  int64_t bytes_received_ = 0;
  int64_t bytes_expected_ = -1;
  int64_t resume_from_ = 0;
  int arriving_status_ = 0;
  // -v's place in the record's request heads: requests shown, and
  // responses shown of the last of them.
  size_t shown_requests_ = 0;
  size_t shown_responses_ = 0;
  bool body_begun_ = false;    // a piece of the attempt's body has arrived
  int64_t bytes_written_ = 0;  // handed to the sink, all attempts
  int retries_left_ = 0;
  std::chrono::milliseconds next_wait_{1000};
  veltro::platform::RunLoop::TimerId retry_timer_ = 0;
  std::string effective_url_;
  std::chrono::steady_clock::time_point attempt_start_;
  double seconds_ = 0;
};

}  // namespace lwget

#endif  // LOOMWIRE_TOOLS_LWGET_TRANSFER_H_
