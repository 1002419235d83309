// The record of an HTTP transfer and the caller-side delegate of
// asynchronous transfers.
//
// A caller sets url_ (and, as it wishes, timeout_, a request body, extra
// request header fields and the cookie options) and then either blocks in
// Download / DownloadWithProgress / UploadWithProgress / SendAndRead, or
// starts DownloadWithDelegate / UploadWithDelegate and serves the thread's
// run loop (platform::RunLoop::Current()). Afterwards the record holds the
// status code, the response header fields and the body. A request with a
// body is a POST, any other a GET; redirects are followed; an
// authentication challenge is answered once with the transfer's
// credentials. One record can serve several transfers one after the other.
//
// Order of InternetDataDelegate calls for one asynchronous transfer, all on
// the thread that started it, from its run loop:
//   ConnectionDidReceiveData*        for each piece of body, `first` on the
//                                    first one; returning false cancels the
//                                    transfer and goes to ConnectionDidComplete
//   then exactly one of
//     ConnectionDidFinishLoading     the record holds status, fields, body
//     ConnectionDidFail              "Internet request failed: ..."
//     ConnectionDidCancelAuthentication
//   and last ConnectionDidComplete. The record does not touch itself after
//   ConnectionDidComplete returns, so the delegate may destroy it there.
//   Destroying a record while a transfer still runs cancels the transfer:
//   no event reaches the record or its delegate afterwards.
//
// A streamed transfer (stream_body_ set before it starts) hands each piece
// of body to OnBodyPiece, just before the ConnectionDidReceiveData of the
// same piece, and the record holds none of it. Synchronous transfers stream
// the same way to delegate_ when the caller has set it.
#ifndef LOOMWIRE_INTERNET_HTTP_INTERNET_DATA_H_
#define LOOMWIRE_INTERNET_HTTP_INTERNET_DATA_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <loomwire/platform/connection.h>
#include <loomwire/platform/export.h>
#include <loomwire/platform/utilities.h>

namespace veltro {
namespace internet {

class InternetData;
class InternetRequestDelegate;
class RequestTemplate;

// Request and response header fields: one value per name, names compared
// and ordered code unit by code unit (letter case counts). Looking up an
// absent name with operator[] adds it with an empty value.
using HeaderMap = std::map<utils::veltro_ustring, utils::veltro_ustring>;

// Receives the events of asynchronous transfers. Derive and override what
// is needed; by default progress is kept in bytes_received_ and
// percent_complete_, and the end of a transfer posts finished_notification_
// or failed_notification_ through CNotificationCenter::Default().
class LOOMWIRE_EXPORT InternetDataDelegate {
 public:
  // Every name null, every id and target 0.
  InternetDataDelegate();
  // The two texts are not copied and must outlive the object.
  InternetDataDelegate(void* target,
                       unsigned int finished_id,
                       const char* finished_notification,
                       unsigned int failed_id,
                       const char* failed_notification);
  virtual ~InternetDataDelegate();

  // `received` is the body total so far (not the size of the piece),
  // `expected` the announced length or -1 when unknown, `first` true for
  // the first piece of a transfer. Returning false cancels the transfer.
  // By default: resets the figures on the first piece, stores `received`,
  // sets percent_complete_ = received / expected * 100 (0 when expected is
  // 0), calls OnRequestProgressUpdated() and returns true.
  virtual bool ConnectionDidReceiveData(InternetData* data,
                                        long long received,
                                        long long expected,
                                        bool first,
                                        void* context);
  // Default: OnRequestFinishedLoading.
  virtual void ConnectionDidFinishLoading(InternetData* data, void* context);
  // Default: OnRequestFailed with "Authentication Failed".
  virtual void ConnectionDidCancelAuthentication(InternetData* data,
                                                 void* context);
  // Default: OnRequestFailed with the message.
  virtual void ConnectionDidFail(InternetData* data,
                                 const utils::veltro_ustring& message,
                                 void* context);
  // The last call of every transfer. Default: nothing.
  virtual void ConnectionDidComplete(InternetData* data, void* context);
  // Default: posts finished_notification_.
  virtual void OnRequestFinishedLoading(InternetData* data, void* context);
  // Default: nothing.
  virtual void OnRequestProgressUpdated();
  // Default: posts failed_notification_.
  virtual void OnRequestFailed(InternetData* data,
                               const utils::veltro_ustring& message,
                               void* context);
  // A piece of a streamed body (see InternetData::stream_body_): `bytes` and
  // `length` are what just arrived, valid only during the call; `received`
  // is the body total so far including this piece, `expected` the announced
  // length or -1 when unknown. data->status_code_ is already the status of
  // the response the piece belongs to. ConnectionDidReceiveData follows with
  // the same figures; returning false there stops the transfer. The record
  // must not be destroyed here. Default: nothing, the piece is dropped.
  virtual void OnBodyPiece(InternetData* data,
                           void* context,
                           const unsigned char* bytes,
                           std::size_t length,
                           long long received,
                           long long expected);

  void SendRequestFinishedLoadingNotification();
  void SendRequestFailedNotification();

  int64_t bytes_received_ = 0;
  double percent_complete_ = 0.0;
  void* target_ = nullptr;    // stored, never read by the library
  uint32_t finished_id_ = 0;  // stored, never read by the library
  uint32_t failed_id_ = 0;    // stored, never read by the library
  const char* finished_notification_ = nullptr;  // not owned
  const char* failed_notification_ = nullptr;    // not owned
};

class LOOMWIRE_EXPORT InternetData {
 public:
  explicit InternetData(const utils::veltro_ustring& url = {},
                        float timeout = 60.0f);
  // Cancels every transfer still running for this record, then frees the
  // response body and an owned request body. Never calls or frees
  // delegate_ or progress_callback_.
  virtual ~InternetData();
  InternetData(const InternetData&) = delete;
  InternetData& operator=(const InternetData&) = delete;

  // --- Completion handlers, called by the connection delegate (`sender`)
  // of every transfer, synchronous or not.
  virtual void ConnectionDidReceiveData(void* sender,
                                        long long received,
                                        long long expected,
                                        bool first);
  virtual void ConnectionDidFinishLoading(void* sender);
  virtual void ConnectionDidCancelAuthentication(void* sender);
  virtual void ConnectionDidFail(void* sender,
                                 const utils::veltro_ustring& message);

  // --- URL accessors. Each parses url_ after normalising its escapes; a
  // text that is not a URL gives empty components and port -1. ToString()
  // is url_ as the caller wrote it; the others report the platform URL, so
  // a host written in Unicode comes back in the ASCII form the transfer
  // connects to and sends ("bücher.de" gives "xn--bcher-kva.de").
  utils::veltro_ustring ToString() const;
  utils::veltro_ustring StandardizedURL() const;
  utils::veltro_ustring GetScheme() const;
  utils::veltro_ustring GetHostName() const;
  utils::veltro_ustring GetPath() const;
  utils::veltro_ustring GetPassword() const;
  int GetPort() const;
  // "?query" and "#fragment", each when present; empty with neither.
  utils::veltro_ustring GetExtraInfo() const;
  // Builds an escaped URL text from its pieces; a negative port is left
  // out, a leading "~" of the path becomes the home folder. Empty when the
  // result is not a URL. Reads nothing of the record.
  utils::veltro_ustring AssembleURL(utils::veltro_ustring scheme,
                                    utils::veltro_ustring host,
                                    int port,
                                    utils::veltro_ustring path,
                                    utils::veltro_ustring user,
                                    utils::veltro_ustring password,
                                    utils::veltro_ustring extra);

  // --- Request body and header fields.
  // Borrows the caller's buffer: no copy, never freed by the record. It
  // must stay valid while the record refers to it.
  void set_send_data(unsigned char* data, unsigned long length);
  // Copies the bytes; length 0 leaves the record without a body.
  void set_send_data(const unsigned char* data, unsigned long length);
  // response_headers_ itself.
  HeaderMap* AllHTTPHeaderFields();
  // The value stored under exactly that name; an absent name is added with
  // an empty value.
  utils::veltro_ustring ValueForHTTPHeaderField(utils::veltro_ustring name);
  void SetValueForHTTPSendHeaders(utils::veltro_ustring name,
                                  utils::veltro_ustring value);

  // --- Synchronous transfers: they serve the calling thread's run loop
  // until the transfer ends, so other sources of that loop run meanwhile.
  //
  // The general transfer. `data`, `length`, `status`, `response_headers`
  // are optional outputs; `*data` stays owned by the record. A body still
  // held from before is kept and the new one appended. Returns whether the
  // record holds a body afterwards.
  bool SendAndRead(utils::veltro_ustring url,
                   unsigned char** data,
                   unsigned long* length,
                   int* status,
                   HeaderMap* request_headers,
                   bool use_cache,
                   bool ignore_cookies,
                   bool use_cookie_jar,
                   utils::veltro_ustring username,
                   utils::veltro_ustring password,
                   HeaderMap* response_headers);
  // A GET of url_: drops the request body and any old body first.
  bool DoGetRequest();
  bool Download();
  bool DownloadWithProgress(utils::IProgressCallback* callback);
  // A POST of the request body (false at once without one); appends the
  // response body to a body still held.
  bool UploadWithProgress(utils::IProgressCallback* callback);

  // --- Asynchronous transfers: they return at once; the events reach
  // delegate_ from the thread's run loop (see the order above).
  void SendRequest(bool use_cache,
                   bool ignore_cookies,
                   bool use_cookie_jar,
                   utils::veltro_ustring username,
                   utils::veltro_ustring password);
  // Nothing at all with a null delegate; with an empty url_ only
  // ConnectionDidComplete, before returning.
  void DownloadWithDelegate(InternetDataDelegate* delegate, void* context);
  // With a null delegate nothing; without a request body only
  // ConnectionDidComplete, before returning.
  void UploadWithDelegate(InternetDataDelegate* delegate, void* context);

  // Whether the platform could load the request at all; nothing is sent.
  // On a negative answer "Cannot connect to URL <url>" goes to *error.
  bool TestConnection(bool use_cache, utils::veltro_ustring* error);

  // --- What the last transfer that finished loading or failed left
  // behind, beside status, fields and body; set before the delegate hears
  // of the end. A transfer cancelled by the record or its delegate changes
  // none of them.
  //
  // The detail of its failure (platform::Error::detail: libcurl's text and
  // the OS error, no credentials), empty after a transfer that finished
  // loading or failed without one. error_text_ keeps its own meaning.
  const utils::veltro_ustring& ErrorDetail() const { return error_detail_; }
  // The libcurl result its failure came from (platform::Error::cause, a
  // CURLcode); 0 after a transfer that finished loading or that the layer
  // ended itself (a time limit, too many redirects, a body too large).
  int ErrorCause() const { return error_cause_; }
  // Its timings, sizes, protocol, connection reuse, address, final URL
  // and redirects (platform::TransferInfo, totals over every request it
  // sent).
  const platform::TransferInfo& LastTransferInfo() const {
    return transfer_info_;
  }
  // The head of every response it received, in order: each redirect and
  // 401 or 407 challenge, then the final response; status line and fields
  // as received (letter case, order and repeated fields kept). The joined
  // response_headers_ stay as they are.
  //
  // Unlike the facts above, the heads are current while a transfer runs:
  // each is added as its response arrives (the first one of a transfer
  // replaces the heads of the one before), so at the first piece of body
  // they hold every head up to the final response. A transfer cancelled
  // after a response arrived leaves the heads it had received.
  std::vector<platform::ResponseHead> ResponseHeads() const;
  // With capture_request_heads_ set as it started, the head of every
  // request it sent as it went out (redirects, challenges answered and a
  // proxy's CONNECT included, credentials as sent), each with the response
  // heads read for it; current as ResponseHeads() is. Empty otherwise.
  std::vector<platform::RequestHead> RequestHeads() const;

  bool spare_flag_ = false;  // not used by the library
  utils::veltro_ustring url_;
  float timeout_ = 60.0f;     // seconds without progress before giving up
  int32_t spare_number_ = 0;  // not used by the library
  utils::veltro_ustring username_;
  utils::veltro_ustring password_;
  utils::veltro_ustring spare_text_;  // not used by the library
  utils::veltro_ustring error_text_;
  // The response body, or null. Allocated by the record with malloc and
  // freed by it with free; a caller taking it over sets data_ to null.
  unsigned char* data_ = nullptr;
  unsigned long data_length_ = 0;
  HeaderMap response_headers_;
  int32_t status_code_ = 0;
  bool owns_send_data_ = false;
  HeaderMap send_headers_;
  unsigned char* send_data_ = nullptr;
  unsigned long send_data_length_ = 0;
  utils::IProgressCallback* progress_callback_ = nullptr;  // not owned
  bool is_loading_ = false;
  InternetDataDelegate* delegate_ = nullptr;  // not owned
  void* context_ = nullptr;
  std::shared_ptr<platform::Connection> connection_;
  bool ignore_cookies_ = false;
  bool use_cookie_jar_ = false;
  // The most response body the record holds: the body of the running
  // transfer plus a body still held from before (uploads, SendAndRead).
  // A transfer whose body would grow past it, or for which memory runs
  // out, fails with "Internet request failed: The response exceeds the
  // maximum size the application holds.". A record that hands the body
  // on as it arrives (a delegate that empties the connection delegate's
  // LoadedData) holds little and is not limited by it.
  uint64_t max_body_bytes_ = platform::kDefaultMaxBodyBytes;
  // Total time limit of a transfer in seconds, from its start across
  // redirects and authentication retries; the transfer then fails with
  // "The request timed out.". 0 means none: only timeout_, which counts
  // time without progress, applies.
  float total_timeout_ = 0.0f;
  // Streams the response body: when set as a transfer starts, each piece
  // goes to delegate_'s OnBodyPiece as it arrives and is not kept, so a
  // body of any size needs the memory of one piece and max_body_bytes_ does
  // not apply. Without a delegate_ the pieces are dropped. A streamed
  // transfer that finishes loading ends as any other (ConnectionDidFinish-
  // Loading; Download() and SendAndRead return true) but the record holds
  // an empty body: data_ is a valid block with data_length_ 0, or a body
  // still held from before stays as it was. status_code_ is set from the
  // first piece on, not only at the end; the header fields arrive at the end
  // as usual. Off by default: the body is held in data_.
  bool stream_body_ = false;
  // The request method, any HTTP token ("PUT", "DELETE", "HEAD", ...).
  // Empty: POST when the record has a request body, GET otherwise. A HEAD
  // request is answered without a body.
  std::string method_;
  // Limit in seconds on making each connection of a transfer; the transfer
  // then fails with "The request timed out.". 0 means none beyond
  // timeout_.
  float connect_timeout_ = 0.0f;
  // What an authentication challenge does that the transfer's credentials
  // cannot answer: the record has no user name of its own (username_ is
  // empty), or the server refused the one offered. false (the default): the
  // transfer is cancelled and the delegate hears
  // ConnectionDidCancelAuthentication. true: the transfer goes on without a
  // credential, so the challenge response (a 401 or 407 with its fields and
  // body) is the transfer's result and ends in ConnectionDidFinishLoading.
  bool deliver_refused_challenge_ = false;
  // Keeps the request heads of each transfer as sent (RequestHeads()). Off
  // by default: ordinary transfers keep none.
  bool capture_request_heads_ = false;

 private:
  friend class InternetRequestDelegate;

  // Hands a piece of a streamed body to delegate_.
  void DeliverBodyPiece(int status,
                        const unsigned char* bytes,
                        std::size_t length,
                        long long received,
                        long long expected);

  void DropResponseBody();
  void DropSendData();
  // Whether `length` more bytes of body fit within max_body_bytes_ and, when
  // a body is still held, makes room for them behind it.
  bool MakeRoomForBody(std::size_t length);
  // Builds the request of url_ (a POST of the request body when there is
  // one), creates its connection delegate and starts the connection (null
  // when the layer gave none; the failure then comes from the run loop).
  std::shared_ptr<InternetRequestDelegate> StartTransfer(
      const HeaderMap* request_headers,
      bool use_cache,
      bool ignore_cookies,
      bool use_cookie_jar,
      utils::IProgressCallback* progress_callback,
      std::shared_ptr<platform::Connection>* connection);
  // Ends a transfer towards its delegate: releases connection_ and calls
  // ConnectionDidComplete, the last call of the transfer.
  void CompleteWithDelegate(InternetDataDelegate* delegate, void* context);

  // The request of this record's transfers, made again when what it was
  // made from changes.
  std::unique_ptr<RequestTemplate> request_template_;

  // Connection delegates that still report to this record; the destructor
  // detaches and cancels them.
  std::vector<std::weak_ptr<InternetRequestDelegate>> live_delegates_;

  // Set by the connection delegate at the end of a transfer.
  utils::veltro_ustring error_detail_;
  int error_cause_ = 0;
  platform::TransferInfo transfer_info_;
  // Set by the connection delegate as each response arrives; the heads are
  // copied out only when asked for.
  std::vector<platform::HttpResponsePtr> response_hops_;
  std::vector<platform::RequestHead> request_heads_;
};

}  // namespace internet
}  // namespace veltro

#endif  // LOOMWIRE_INTERNET_HTTP_INTERNET_DATA_H_
