// The transfer record: its members, request body and header fields, and the
// accessors that ask the platform's URL parser about url_.
#include "loomwire/internet/http/internet_data.h"

#include <cstdlib>
#include <cstring>

#include "loomwire/internet/http/platform_url.h"
#include "loomwire/internet/http/request_builder.h"
#include "loomwire/internet/http/request_delegate.h"
#include "loomwire/platform/connection.h"
#include "loomwire/platform/escapes.h"
#include "loomwire/platform/file_util.h"

namespace veltro {
namespace internet {

using utils::veltro_ustring;

namespace {

// An absent component and a present but empty one both come out as an empty string, so callers of
// the URL accessors cannot tell the two apart.
veltro_ustring FromOptional(const std::optional<std::string>& text) {
  return text ? veltro_ustring(*text) : veltro_ustring();
}

// A leading "~" alone or followed by "/" becomes the home folder.
std::string ExpandTilde(const std::string& path) {
  // Only the caller's own home is expanded: with a home folder of "/home/u", "~/a" becomes
  // "/home/u/a" and "~" becomes "/home/u", while "~bob/a" and "/x/~" are returned unchanged.
  if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/'))
    return path;
  std::string home = platform::HomeFolder();
  // Without a known home folder the tilde stays in the path; dropping it would turn "~/a" into the
  // unrelated absolute path "/a".
  if (home.empty())
    return path;
  return home + path.substr(1);
}

}  // namespace

InternetData::InternetData(const veltro_ustring& url, float timeout)
    : url_(url), timeout_(timeout) {}

InternetData::~InternetData() {
  // A transfer still running would report to a record that no longer
  // exists: detach and cancel every one before anything else goes.
  for (auto& weak : live_delegates_) {
    // The list holds weak references, so entries whose delegate is already gone give null here and
    // are skipped; `d` keeps a living one from being destroyed in the middle of Detach().
    if (std::shared_ptr<InternetRequestDelegate> d = weak.lock())
      d->Detach();
  }
  if (connection_) {
    connection_->Cancel();
    connection_.reset();
  }
  DropResponseBody();
  DropSendData();
}

// The result is a snapshot: responses that arrive later do not appear in a vector returned
// earlier, so a caller following a running transfer has to ask again.
std::vector<platform::ResponseHead> InternetData::ResponseHeads() const {
  std::vector<platform::ResponseHead> heads;
  heads.reserve(response_hops_.size());
  for (const platform::HttpResponsePtr& response : response_hops_)
    heads.push_back(response->Head());
  return heads;
}

std::vector<platform::RequestHead> InternetData::RequestHeads() const {
  return request_heads_;
}

void InternetData::DropResponseBody() {
  // free() accepts null, and clearing pointer and length together makes a second call harmless. A
  // caller that took the block over has set data_ to null, so it is not freed here.
  std::free(data_);
  data_ = nullptr;
  data_length_ = 0;
}

void InternetData::DropSendData() {
  // Only the copy made by the const overload of set_send_data belongs to the record, and delete[]
  // matches its new[]. A borrowed buffer is merely forgotten.
  if (owns_send_data_)
    delete[] send_data_;
  send_data_ = nullptr;
  send_data_length_ = 0;
  owns_send_data_ = false;
}

veltro_ustring InternetData::ToString() const {
  return url_;
}

// Like the accessors below, this parses url_ afresh on each call and caches nothing, so an
// assignment to the public url_ shows at once.
veltro_ustring InternetData::StandardizedURL() const {
  std::optional<platform::Url> url = CreatePlatformURL(url_);
  if (!url)
    return veltro_ustring();
  return veltro_ustring(url->Standardized().AbsoluteString());
}

veltro_ustring InternetData::GetScheme() const {
  std::optional<platform::Url> url = CreatePlatformURL(url_);
  return url ? FromOptional(url->Scheme()) : veltro_ustring();
}

veltro_ustring InternetData::GetHostName() const {
  std::optional<platform::Url> url = CreatePlatformURL(url_);
  return url ? FromOptional(url->Host()) : veltro_ustring();
}

veltro_ustring InternetData::GetPath() const {
  std::optional<platform::Url> url = CreatePlatformURL(url_);
  return url ? FromOptional(url->Path()) : veltro_ustring();
}

veltro_ustring InternetData::GetPassword() const {
  std::optional<platform::Url> url = CreatePlatformURL(url_);
  return url ? FromOptional(url->Password()) : veltro_ustring();
}

int InternetData::GetPort() const {
  std::optional<platform::Url> url = CreatePlatformURL(url_);
  if (!url)
    return -1;
  // -1 therefore covers two cases: url_ is not a URL, or it is one for which Port() has no value.
  return url->Port().value_or(-1);
}

veltro_ustring InternetData::GetExtraInfo() const {
  std::optional<platform::Url> url = CreatePlatformURL(url_);
  if (!url)
    return veltro_ustring();
  std::string extra;
  // The test is for presence, not for text, so an empty query that is present still adds its "?".
  // Query "a=1" with fragment "top" gives "?a=1#top", a form AssembleURL takes as `extra`.
  if (std::optional<std::string> query = url->Query())
    extra += "?" + *query;
  if (std::optional<std::string> fragment = url->Fragment())
    extra += "#" + *fragment;
  return veltro_ustring(extra);
}

veltro_ustring InternetData::AssembleURL(veltro_ustring scheme,
                                         veltro_ustring host,
                                         int port,
                                         veltro_ustring path,
                                         veltro_ustring user,
                                         veltro_ustring password,
                                         veltro_ustring extra) {
  std::string text = scheme.utf8() + "://";
  if (!user.empty())
    text += user.utf8();
  if (!password.empty()) {
    if (!user.empty())
      text += ":";
    text += password.utf8();
  }
  if (!user.empty())
    text += "@";
  text += host.utf8();
  // The -1 that GetPort() returns can be passed straight in and leaves the port out, whereas 0 is
  // written as ":0".
  if (port >= 0)
    text += ":" + std::to_string(port);
  // No separator is added before the path or before `extra`, so the path brings its own leading
  // "/" and `extra` its own "?" or "#".
  text += ExpandTilde(path.utf8());
  if (!extra.empty())
    text += extra.utf8();
  // Unlike CreatePlatformURL, escapes are not decoded first: a "%" in any
  // piece comes out as "%25".
  std::string escaped = platform::AddPercentEscapes(text);
  RestoreFragmentMark(escaped);
  std::optional<platform::Url> url = platform::Url::Parse(escaped);
  return url ? veltro_ustring(url->AbsoluteString()) : veltro_ustring();
}

void InternetData::set_send_data(unsigned char* data, unsigned long length) {
  // The old body goes first, so `data` must not point into a copy the record already owns.
  // Overload resolution decides the ownership: a non-const pointer lands here and is borrowed, a
  // const one is copied below.
  DropSendData();
  send_data_ = data;
  send_data_length_ = length;
  owns_send_data_ = false;
}

void InternetData::set_send_data(const unsigned char* data,
                                 unsigned long length) {
  DropSendData();
  if (!data || length == 0)
    return;
  // The ownership flag is set only once the copy is in place; DropSendData relies on it to release
  // this array.
  send_data_ = new unsigned char[length];
  std::memcpy(send_data_, data, length);
  send_data_length_ = length;
  owns_send_data_ = true;
}

HeaderMap* InternetData::AllHTTPHeaderFields() {
  return &response_headers_;
}

veltro_ustring InternetData::ValueForHTTPHeaderField(veltro_ustring name) {
  // operator[] may insert, which is why this method is not const. To test for a field without
  // adding it, use find() on the map from AllHTTPHeaderFields().
  return response_headers_[name];
}

void InternetData::SetValueForHTTPSendHeaders(veltro_ustring name,
                                              veltro_ustring value) {
  // A second call with the same name replaces the value; a name that differs in letter case makes
  // a second entry.
  send_headers_[name] = value;
}

}  // namespace internet
}  // namespace veltro
