// The connection delegate of one transfer: collects the response and the
// body, reports progress, answers authentication challenges, follows
// redirects and tells the transfer record (its client) how the transfer
// ends. Its running flag is what a synchronous wait watches.
#ifndef LOOMWIRE_INTERNET_HTTP_REQUEST_DELEGATE_H_
#define LOOMWIRE_INTERNET_HTTP_REQUEST_DELEGATE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <loomwire/platform/connection.h>
#include <loomwire/platform/export.h>
#include <loomwire/platform/request_preparer.h>
#include <loomwire/platform/utilities.h>

namespace veltro {
namespace internet {

class InternetData;

// A growable byte buffer in malloc'd storage. Growth goes through realloc,
// which moves large blocks by remapping pages instead of copying them, so
// a body of any size needs its memory once; Release hands the block over
// to a record that frees it with free().
class LOOMWIRE_EXPORT BodyBuffer {
 public:
  BodyBuffer() = default;
  ~BodyBuffer();
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  // Makes room for `capacity` bytes in all. Throws std::bad_alloc when
  // memory is exhausted.
  void Reserve(std::size_t capacity);
  void Append(const unsigned char* bytes, std::size_t length);
  // The same without exceptions: false, the buffer unchanged, when memory
  // is exhausted. Growth stops at `max_capacity` unless the bytes need more.
  bool TryReserve(std::size_t capacity) noexcept;
  bool TryAppend(const unsigned char* bytes,
                 std::size_t length,
                 std::size_t max_capacity = SIZE_MAX) noexcept;
  // Empties the buffer and keeps its storage for the bytes that follow.
  void Clear() { size_ = 0; }
  // Empties the buffer and frees its storage.
  void Free() noexcept;
  // The bytes as a block of size() bytes (one byte allocated for an empty
  // buffer, so the result is null only when even that fails); the buffer is
  // empty afterwards. The caller frees the block with free().
  unsigned char* Release() noexcept;

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class LOOMWIRE_EXPORT InternetRequestDelegate
    : public platform::RequestPreparer,
      public std::enable_shared_from_this<InternetRequestDelegate> {
 public:
  // Reservation made from an announced length is capped: a server that
  // announces 100 GB must not make us allocate it up front. Past this the
  // buffer grows as the body arrives.
  static constexpr std::size_t kMaxReservation = 32u << 20;

  // The user name starts as "anonymous", the password empty. A client
  // whose stream_body_ is set has its body passed through, not collected.
  explicit InternetRequestDelegate(
      InternetData* client,
      utils::IProgressCallback* progress_callback = nullptr);
  ~InternetRequestDelegate() override;

  void SetUsername(const std::string& username);
  void SetPassword(const std::string& password);
  bool IsRunning() const { return is_running_; }
  bool WasCancelled() const { return was_cancelled_; }
  // The status of the last response, 0 before any.
  int StatusCode() const;
  // The fields of the last response; empty before any.
  const platform::HeaderFields& AllHeaderFields() const;
  // The platform's description of the last failure; nothing before one.
  const std::optional<std::string>& ErrorDescription() const {
    return error_description_;
  }
  BodyBuffer& LoadedData() { return loaded_data_; }
  const platform::HttpResponsePtr& Response() const { return url_response_; }
  // The announced length of the last response, -1 before any.
  int64_t ExpectedLength() const;

  // Connection events.
  bool PrepareRequest(
      platform::Connection& connection,
      platform::UrlRequest& request,
      const platform::HttpResponsePtr& redirect_response) override;
  void DidReceiveAuthenticationChallenge(
      platform::Connection& connection,
      platform::AuthChallenge& challenge) override;
  void DidCancelAuthenticationChallenge(
      platform::Connection& connection,
      platform::AuthChallenge& challenge) override;
  void DidReceiveResponse(platform::Connection& connection,
                          platform::HttpResponsePtr response) override;
  void DidReceiveData(platform::Connection& connection,
                      const unsigned char* data,
                      std::size_t length) override;
  void DidFinishLoading(platform::Connection& connection) override;
  void DidFailWithError(platform::Connection& connection,
                        const platform::Error& error) override;

  // The same events without a connection object; the events above forward
  // to them.
  platform::UrlRequest HandleWillSendRequest(
      const platform::UrlRequest& request,
      const platform::HttpResponsePtr& redirect_response);
  // The same on the request itself.
  void PrepareToSend(platform::UrlRequest& request,
                     const platform::HttpResponsePtr& redirect_response);
  void HandleChallenge(platform::AuthChallenge& challenge);
  void HandleChallengeCancelled();
  void HandleResponse(platform::HttpResponsePtr response);
  void HandleData(const unsigned char* data, std::size_t length);
  void HandleFinish();
  void HandleFailure(const std::string& description);

  // The connection these events come from, so the client can stop it.
  void SetConnection(const std::shared_ptr<platform::Connection>& connection);
  // Stops the connection: no further event arrives.
  void CancelConnection();
  // Forgets the client and the progress receiver and stops the connection;
  // for a client that goes away while the transfer runs.
  void Detach();

 private:
  // Keeps this object alive while an event runs: a client may cancel the
  // connection, which releases its delegate.
  std::shared_ptr<InternetRequestDelegate> KeepAlive();
  void ReportEnd(const utils::veltro_ustring& text);
  // Ends the transfer with the too-large failure: the body is dropped.
  void FailTooLarge();
  // Remembers a response head of the transfer (once each).
  void AddHop(const platform::HttpResponsePtr& response);
  // The request heads the connection captured so far, to the client.
  void TakeRequestHeads(const platform::Connection& connection);
  // Hands the transfer's figures, heads and failure to the client.
  void ReportFacts(const platform::Connection& connection,
                   const platform::Error* error);

  InternetData* p_client_;
  utils::IProgressCallback* progress_callback_;
  std::string username_;
  std::string password_;
  // The transfer's first request URL: its origin is the only one our
  // credentials answer (worked out when a challenge comes, not before).
  std::optional<platform::Url> first_url_;
  std::optional<std::string> error_description_;
  platform::HttpResponsePtr url_response_;
  bool is_running_ = true;
  bool was_cancelled_ = false;  // nothing sets it
  bool first_data_received_ = true;
  // The client streams the body (its stream_body_ as the transfer started):
  // pieces pass through and loaded_data_ stays empty.
  bool streaming_ = false;
  int64_t streamed_bytes_ = 0;
  BodyBuffer loaded_data_;
  std::weak_ptr<platform::Connection> connection_;
  // The last response of the transfer so far (redirect, challenge or the
  // final one); null before the first. The client keeps them all.
  platform::HttpResponsePtr last_hop_;
};

}  // namespace internet
}  // namespace veltro

#endif  // LOOMWIRE_INTERNET_HTTP_REQUEST_DELEGATE_H_
