/*
 * Carries one request through the protocol cache. Begin looks the URL up and settles a mode, or
 * gives no object when the cache has no part in the request. A fresh hit is served straight away;
 * otherwise OnResponse is given each head received and drops the entry, turns a 304 into the
 * stored response or opens a sink. OnBody fills that sink and OnComplete puts it in the store.
 * mode_, hit_ and sink_ carry the state between these calls, so the order head, body, completion
 * matters.
 */
#include "loomwire/platform/cache_transfer.h"

#include "loomwire/platform/clock.h"
#include "loomwire/platform/http_cookie.h"
#include "loomwire/platform/protocol_cache.h"

namespace veltro {
namespace platform {
namespace {

using ascii::EqualsNoCase;

HeaderFields FieldsOfLines(std::string_view lines) {
  HeaderFields fields;
  ForEachFieldLine(lines, [&](std::string_view name, std::string_view value) {
    AddHeaderField(fields, name, value);
  });
  return fields;
}

// The field lines of a response in the order received.
std::string FieldLinesOf(const HttpResponse& response) {
  std::string lines;
  response.ForEachField(
      [](void* context, std::string_view name, std::string_view value) {
        AppendFieldLine(*static_cast<std::string*>(context), name, value);
      },
      &lines);
  return lines;
}

// The request's fields as the server sees them: a request without a
// Cookie field of its own is sent the cookie store's.
RequestFieldLookup FieldsSent(const HeaderFields& fields, const Url& url) {
  // Holds references to both arguments, so the lookup must not outlive them; the callers here use
  // it within one call.
  return [&fields, &url](std::string_view name) -> std::optional<std::string> {
    auto it = fields.find(name);
    if (it != fields.end())
      return it->second;
    // Without this a response varying on Cookie would be kept as if no cookie was sent, and would
    // still match after the stored cookies changed.
    if (EqualsNoCase(name, "Cookie"))
      return CookieStorage::Shared().CookieHeaderForUrl(url);
    return std::nullopt;
  };
}

bool IsSafeMethod(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" ||
         method == "TRACE";
}

}  // namespace

std::unique_ptr<CacheTransfer> CacheTransfer::Begin(const UrlRequest& request) {
  if (request.cache_policy != kUseProtocolCachePolicy)
    return nullptr;
  const bool safe = IsSafeMethod(request.method);
  // OPTIONS and TRACE are safe but bypass the cache, so they end here. An unsafe method needs only
  // the scheme check, since it merely drops an entry.
  if (safe ? BypassesCache(request) : !request.url.IsHttpOrHttps())
    return nullptr;
  std::shared_ptr<CacheStore> store = ProtocolCache::Shared().Store();
  if (!store)
    return nullptr;
  std::unique_ptr<CacheTransfer> transfer(
      new CacheTransfer(std::move(store), request));
  if (!safe) {
    transfer->mode_ = Mode::kInvalidate;
    return transfer;
  }
  const bool head = request.method == "HEAD";
  std::optional<CacheHit> hit = transfer->store_->Find(transfer->key_);
  if (hit && VaryMatches(hit->record.vary, FieldsSent(transfer->request_fields_,
                                                      transfer->url_))) {
    switch (Decide(RequestCacheControl(transfer->request_fields_),
                   hit->record.freshness, transfer->request_time_)) {
      case CacheDecision::kUse:
        transfer->mode_ = Mode::kFresh;
        transfer->hit_ = std::move(hit);
        return transfer;
      case CacheDecision::kRevalidate:
        // A HEAD does not revalidate: it leaves the switch and goes out without the cache.
        if (head)
          break;
        transfer->mode_ = Mode::kRevalidate;
        transfer->conditional_fields_ =
            platform::ConditionalFields(FieldsOfLines(hit->record.field_lines));
        transfer->hit_ = std::move(hit);
        return transfer;
      case CacheDecision::kFetch:
        break;
    }
  }
  // Responses to HEAD have no body to store.
  if (head)
    return nullptr;
  transfer->mode_ = Mode::kStore;
  return transfer;
}

CacheTransfer::CacheTransfer(std::shared_ptr<CacheStore> store,
                             const UrlRequest& request)
    : store_(std::move(store)),
      method_(request.method),
      url_(request.url),
      request_fields_(request.header_fields),
      key_(CacheKey(request.url)),
      request_time_(Now()) {}

CacheTransfer::~CacheTransfer() = default;

HttpResponsePtr CacheTransfer::Response(const Url& url) {
  // After a 304 OnResponse has already set response_, so only a fresh hit is built here, with an
  // Age counted up to now.
  if (!response_ && hit_) {
    const CacheRecord& r = hit_->record;
    response_ = HttpResponse::FromFieldLines(
        r.status,
        ServedFieldLines(r.field_lines, CurrentAge(r.freshness, Now())),
        r.expected_length, url, r.status_line, ResponseSource::kCache);
  }
  return response_;
}

CachedBody* CacheTransfer::Body() {
  if (!Serving() || !hit_ || method_ == "HEAD")
    return nullptr;
  return hit_->body.get();
}

HttpResponsePtr CacheTransfer::OnResponse(const HttpResponse& response,
                                          bool authorized,
                                          bool final) {
  // Checked before `final`, so a redirect that answers an unsafe method drops the entry even when
  // it is followed.
  if (mode_ == Mode::kInvalidate) {
    if (InvalidatesCache(method_, response.StatusCode()))
      store_->Remove(key_);
    mode_ = Mode::kNone;
    return nullptr;
  }
  if (!final) {
    // key_ was made from the first URL, and a followed redirect may end at another, so nothing is
    // stored from here on.
    mode_ = Mode::kNone;
    hit_.reset();
    return nullptr;
  }
  switch (mode_) {
    case Mode::kRevalidate:
      if (response.StatusCode() == 304) {
        CacheRecord& r = hit_->record;
        const std::string received = FieldLinesOf(response);
        r.field_lines = UpdatedFieldLines(r.field_lines, received);
        const CacheClock::time_point now = Now();
        // Lifetime and age start again from the 304: request_time_ is when this request was made,
        // not the one that stored the entry.
        r.freshness = ComputeFreshness(r.status, FieldsOfLines(r.field_lines),
                                       request_time_, now);
        // The result is not needed: if the entry was replaced meanwhile, hit_ still holds the head
        // and a readable body to serve.
        store_->UpdateHead(r);
        std::string served =
            ServedFieldLines(r.field_lines, CurrentAge(r.freshness, now));
        // The 304's cookies are new: they go to the caller with the
        // response, never into the cache.
        ForEachFieldLine(received,
                         [&](std::string_view name, std::string_view value) {
                           if (EqualsNoCase(name, "Set-Cookie"))
                             AppendFieldLine(served, name, value);
                         });
        response_ = HttpResponse::FromFieldLines(
            r.status, std::move(served), r.expected_length, response.GetUrl(),
            r.status_line, ResponseSource::kCacheRevalidated);
        mode_ = Mode::kRevalidated;
        return response_;
      }
      // A new response in its place.
      hit_.reset();
      conditional_fields_.clear();
      StartStoring(response, authorized);
      return nullptr;
    case Mode::kStore:
      StartStoring(response, authorized);
      return nullptr;
    default:
      return nullptr;
  }
}

void CacheTransfer::StartStoring(const HttpResponse& response,
                                 bool authorized) {
  // Set first, so that every early return leaves the transfer with no sink and nothing to store.
  mode_ = Mode::kNone;
  const int status = response.StatusCode();
  const HeaderFields& fields = response.HeaderFields();
  Freshness freshness = ComputeFreshness(status, fields, request_time_, Now());
  if (!MayStore(RequestCacheControl(request_fields_), authorized, status,
                fields, freshness))
    return;
  auto vary_field = fields.find(std::string_view("Vary"));
  std::optional<std::string> vary = VaryLines(
      vary_field == fields.end() ? std::string_view()
                                 : std::string_view(vary_field->second),
      FieldsSent(request_fields_, url_));
  const uint64_t max_bytes = ProtocolCache::Shared().MaxEntryBytes();
  const int64_t announced = response.ExpectedContentLength();
  // An unknown length of -1 passes here; the sink then enforces max_bytes as the body arrives.
  if (!vary || (announced > 0 && static_cast<uint64_t>(announced) > max_bytes))
    return;
  record_.key = key_;
  record_.status = status;
  record_.status_line = response.StatusLine();
  record_.field_lines = StorableFieldLines(FieldLinesOf(response));
  record_.expected_length = announced;
  record_.vary = std::move(*vary);
  record_.freshness = freshness;
  sink_ = store_->NewBody(max_bytes);
  mode_ = Mode::kStore;
}

void CacheTransfer::OnBody(const unsigned char* data, std::size_t length) {
  // A sink that refuses data is dropped at once, so a body cut short is never put; later pieces
  // are ignored.
  if (sink_ && !sink_->Append(data, length))
    sink_.reset();
}

void CacheTransfer::OnComplete(bool whole, int64_t content_length) {
  // Taken out of sink_ first: the early returns destroy it, and with it what was written.
  std::unique_ptr<CacheBodySink> sink = std::move(sink_);
  if (!sink || !whole)
    return;
  // For example, 900 bytes received against a Content-Length of 1000 are not stored; -1 skips the
  // comparison.
  if (content_length >= 0 &&
      sink->Size() != static_cast<uint64_t>(content_length))
    return;
  store_->Put(std::move(record_), std::move(sink));
}

}  // namespace platform
}  // namespace veltro
