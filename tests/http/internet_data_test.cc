// The transfer record without a network: URL normalisation and accessors,
// the request body and header accessors, and the completion handlers fed
// by a connection delegate that gets synthetic events.
#include "loomwire/internet/http/internet_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "loomwire/internet/http/platform_url.h"
#include "loomwire/internet/http/request_builder.h"
#include "loomwire/internet/http/request_delegate.h"
#include "loomwire/internet/http/user_agent.h"
#include "loomwire/platform/connection.h"
#include "tests/support/recording_delegate.h"

namespace veltro {
namespace internet {
namespace {

using loomwire_test::Body;
using loomwire_test::RecordingDelegate;
using utils::veltro_ustring;

// The text is unescaped first and then escaped again, with the last "#" kept as the fragment mark.
// "100%25" becomes "100%" and then "100%25" again, while "a%23b" becomes "a#b" and so gains a
// fragment.
TEST(CreatePlatformUrlTest, NormalisesEscaping) {
  struct Case {
    const char* text;
    const char* url;       // null: no URL
    const char* fragment;  // null: none
  } cases[] = {
      {"http://h/a b#f", "http://h/a%20b#f", "f"},
      // Only the last "#" marks the fragment.
      {"http://h/p?x=1#a#b", "http://h/p?x=1%23a#b", "b"},
      // An escaped "#" that is the last one becomes the fragment mark.
      {"http://h/a%23b", "http://h/a#b", "b"},
      {"http://h/100%25", "http://h/100%25", nullptr},
      {"http://h/caf%C3%A9", "http://h/caf%C3%A9", nullptr},
      {"http://h/café", "http://h/caf%C3%A9", nullptr},
      // Escapes that do not decode to UTF-8, and texts that are no URL.
      {"http://h/%FF", nullptr, nullptr},
      // A "%" without two hex digits after it has no decoded form.
      {"http://h/%zz", nullptr, nullptr},
      {"http://h/100%", nullptr, nullptr},
      {"http://h/a%2", nullptr, nullptr},
      {"no scheme here", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<platform::Url> url =
        CreatePlatformURL(veltro_ustring(c.text));
    // Stops the test when a URL is missing or unexpected, because the lines below dereference it.
    // Rows that rightly give no URL end here.
    ASSERT_EQ(url.has_value(), c.url != nullptr);
    if (!url)
      continue;
    EXPECT_EQ(url->AbsoluteString(), c.url);
    EXPECT_EQ(url->Fragment().has_value(), c.fragment != nullptr);
    if (c.fragment) {
      EXPECT_EQ(*url->Fragment(), c.fragment);
    }
  }
}

TEST(InternetDataTest, UrlAccessors) {
  // GetPath returns the path as written, with its "..", while StandardizedURL resolves it to "/p".
  // GetExtraInfo joins query and fragment and keeps both marks.
  InternetData d(veltro_ustring("http://u:pw@h:81/dir/../p?q=1#frag"));
  EXPECT_EQ(d.ToString().utf8(), "http://u:pw@h:81/dir/../p?q=1#frag");
  EXPECT_EQ(d.GetScheme().utf8(), "http");
  EXPECT_EQ(d.GetHostName().utf8(), "h");
  EXPECT_EQ(d.GetPort(), 81);
  EXPECT_EQ(d.GetPath().utf8(), "/dir/../p");
  EXPECT_EQ(d.GetPassword().utf8(), "pw");
  EXPECT_EQ(d.GetExtraInfo().utf8(), "?q=1#frag");
  EXPECT_EQ(d.StandardizedURL().utf8(), "http://u:pw@h:81/p?q=1#frag");

  d.url_ = "http://h/";
  // A URL without a port reports -1, not the default port of its scheme.
  EXPECT_EQ(d.GetPort(), -1);
  EXPECT_EQ(d.GetPassword().utf8(), "");
  EXPECT_EQ(d.GetExtraInfo().utf8(), "");

  // One text has no scheme and the other has an escape that does not decode. The second shows that
  // a single bad escape empties every accessor: the port is -1 although the text says 81.
  for (const char* bad : {"not a url", "http://h:81/%zz"}) {
    d.url_ = bad;
    EXPECT_EQ(d.GetScheme().utf8(), "");
    EXPECT_EQ(d.GetHostName().utf8(), "");
    EXPECT_EQ(d.GetPort(), -1);
    EXPECT_EQ(d.StandardizedURL().utf8(), "");
  }
}

// A host outside ASCII: url_ keeps the caller's text, every accessor that
// asks the platform URL reports the ASCII form the transfer uses.
TEST(InternetDataTest, UnicodeHostsReportTheirAsciiForm) {
  // The literal is split because a hex escape takes in every hex digit after it, and the "c" of
  // "cher" is one.
  const std::string text =
      "http://B\xC3\x9C"
      "cher.localhost:81/a b?q#f";
  // The raw and the percent-encoded spelling must give the same results, except in ToString and
  // url_, which return each text as it was written. The upper-case letter is also folded, since
  // the ASCII form is that of the lower-case name.
  for (const std::string& written :
       {text, std::string("http://B%C3%9Ccher.localhost:81/a%20b?q#f")}) {
    SCOPED_TRACE(written);
    InternetData d{veltro_ustring(written)};
    EXPECT_EQ(d.ToString().utf8(), written);
    EXPECT_EQ(d.url_.utf8(), written);
    EXPECT_EQ(d.GetHostName().utf8(), "xn--bcher-kva.localhost");
    EXPECT_EQ(d.GetPort(), 81);
    EXPECT_EQ(d.GetPath().utf8(), "/a%20b");
    EXPECT_EQ(d.StandardizedURL().utf8(),
              "http://xn--bcher-kva.localhost:81/a%20b?q#f");
  }
  // A host that does not convert gives no URL at all.
  InternetData bad{
      veltro_ustring("http://a\xE2\x99\xA5"
                     "b.de/")};
  EXPECT_EQ(bad.GetScheme().utf8(), "");
  EXPECT_EQ(bad.GetHostName().utf8(), "");
  // Assembling from parts converts the host in the same way. The port -1 and the empty user,
  // password and extra text leave no trace in the result.
  EXPECT_EQ(InternetData()
                .AssembleURL(u"http",
                             veltro_ustring("b\xC3\xBC"
                                            "cher.de"),
                             -1, u"/p", u"", u"", u"")
                .utf8(),
            "http://xn--bcher-kva.de/p");
}

// A port of -1 is left out but 0 is written as ":0", and a user without a password gets no ":".
// Unlike the URL made from a whole text, the parts are taken as unescaped, so the "%" of "/100%"
// is accepted and becomes "%25".
TEST(InternetDataTest, AssembleUrl) {
  // The "~/docs" row expands to this directory, so it has to be a fixed value for the expected URL
  // to hold on every machine.
  setenv("HOME", "/home/tester", 1);
  struct Case {
    const char* user;
    const char* password;
    int port;
    const char* path;
    const char* extra;
    const char* expected;
  } cases[] = {
      {"", "", -1, "/p", "?q=1", "http://h/p?q=1"},
      {"", "", 0, "/p", "?q=1", "http://h:0/p?q=1"},
      {"me", "pw", -1, "/p", "?q=1", "http://me:pw@h/p?q=1"},
      {"me", "", 8080, "/p", "", "http://me@h:8080/p"},
      // Escapes are not decoded first: "%" becomes "%25".
      {"", "", -1, "/100%", "#a#b", "http://h/100%25%23a#b"},
      {"", "", -1, "/a b", "", "http://h/a%20b"},
      {"", "", -1, "~/docs", "", "http://h/home/tester/docs"},
  };
  InternetData d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(d.AssembleURL(veltro_ustring("http"), veltro_ustring("h"), c.port,
                            veltro_ustring(c.path), veltro_ustring(c.user),
                            veltro_ustring(c.password), veltro_ustring(c.extra))
                  .utf8(),
              c.expected);
  }
  // Without a scheme the result is empty text, not a URL with a part missing.
  EXPECT_EQ(d.AssembleURL(veltro_ustring(""), veltro_ustring("h"), -1,
                          veltro_ustring("/"), veltro_ustring(),
                          veltro_ustring(), veltro_ustring())
                .utf8(),
            "");
}

// The constness of the pointer picks the overload: a pointer to mutable bytes is borrowed, and a
// pointer to const bytes is copied into a buffer the record owns. A caller who adds or drops a
// const therefore changes who must keep the bytes alive.
TEST(InternetDataTest, RequestBody) {
  std::vector<unsigned char> mine = {'a', 'b', 'c'};
  {
    // Lives in a block of its own so that its destructor runs before the vector is looked at
    // again. The vector frees its own memory, so a record that freed it as well would free it
    // twice.
    auto d = std::make_unique<InternetData>();
    d->set_send_data(mine.data(), mine.size());  // borrowed
    EXPECT_EQ(d->send_data_, mine.data());
    EXPECT_FALSE(d->owns_send_data_);
  }  // the record must not free the borrowed buffer
  EXPECT_EQ(mine, (std::vector<unsigned char>{'a', 'b', 'c'}));

  InternetData d;
  // The same bytes as above, now through a const pointer, which is the only thing that selects the
  // copy.
  const unsigned char* copied_from = mine.data();
  d.set_send_data(copied_from, mine.size());
  EXPECT_NE(d.send_data_, mine.data());
  EXPECT_TRUE(d.owns_send_data_);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.send_data_), 3), "abc");
  // A length of zero removes the body even though the pointer is not null: the earlier copy is
  // dropped, and pointer, length and ownership flag are all reset.
  d.set_send_data(copied_from, 0);
  EXPECT_EQ(d.send_data_, nullptr);
  EXPECT_EQ(d.send_data_length_, 0u);
  EXPECT_FALSE(d.owns_send_data_);
}

TEST(InternetDataTest, HeaderAccessors) {
  InternetData d;
  d.response_headers_[veltro_ustring("Server")] = veltro_ustring("x");
  EXPECT_EQ(d.ValueForHTTPHeaderField(veltro_ustring("Server")).utf8(), "x");
  // Exact names only; an absent one is added with an empty value.
  EXPECT_EQ(d.ValueForHTTPHeaderField(veltro_ustring("server")).utf8(), "");
  // This is the record's own map, not a copy, so the entry that the failed lookup for "server"
  // added can be seen through it. Reading an absent field changes what a later walk over the map
  // finds.
  EXPECT_EQ(d.AllHTTPHeaderFields(), &d.response_headers_);
  EXPECT_EQ(d.AllHTTPHeaderFields()->count(veltro_ustring("server")), 1u);

  d.SetValueForHTTPSendHeaders(veltro_ustring("X-A"), veltro_ustring("1"));
  d.SetValueForHTTPSendHeaders(veltro_ustring("X-A"), veltro_ustring("2"));
  EXPECT_EQ(d.send_headers_.size(), 1u);
  EXPECT_EQ(d.send_headers_[veltro_ustring("X-A")].utf8(), "2");
}

// The caller's "user-agent" gives way although its letter case differs, and even when the agent
// text is empty. "absent" as the fallback tells a field with an empty value from no field at all.
TEST(BuildRequestTest, UserAgentReplacesTheCallersField) {
  for (const char* agent : {"Host/1", ""}) {
    UserAgent::additional_user_agent_ = agent;
    HeaderMap headers;
    headers[veltro_ustring("user-agent")] = veltro_ustring("caller");
    headers[veltro_ustring("X-B")] = veltro_ustring("2");
    platform::UrlRequest r = BuildRequest(platform::Url::Parse("http://h/"),
                                          true, &headers, false, false, 7.5f);
    EXPECT_EQ(r.Value("User-Agent").value_or("absent"), agent);
    EXPECT_EQ(r.Value("X-B").value_or(""), "2");
    EXPECT_EQ(r.cache_policy, platform::kUseProtocolCachePolicy);
    EXPECT_DOUBLE_EQ(r.timeout_seconds, 7.5);
    EXPECT_EQ(r.method, "GET");
  }
  // A change of either text reaches the next request.
  UserAgent::default_user_agent_ = "Base";
  UserAgent::additional_user_agent_ = "Host/2";
  EXPECT_EQ(BuildRequest(platform::Url::Parse("http://h/"), true, nullptr,
                         false, false, 1.0f)
                .Value("User-Agent"),
            "Base Host/2");
  // The two texts are joined with a space, and only when both are there: "Host/1" alone came out
  // above without a leading space.
  UserAgent::default_user_agent_ = "Other";
  EXPECT_EQ(BuildRequest(platform::Url::Parse("http://h/"), true, nullptr,
                         false, false, 1.0f)
                .Value("User-Agent"),
            "Other Host/2");
  // Both texts are static and would carry over into the requests of later tests.
  UserAgent::default_user_agent_.clear();
  UserAgent::additional_user_agent_.clear();
  // A missing URL still gives a request, with an empty address. The second argument chooses the
  // cache policy: true gave the protocol's own above, and false makes the load ignore cached data.
  platform::UrlRequest r =
      BuildRequest(std::nullopt, false, nullptr, false, false, 60.0f);
  EXPECT_EQ(r.url.AbsoluteString(), "");
  EXPECT_EQ(r.cache_policy, platform::kReloadIgnoringCacheData);
}

// The request kept for a record's transfers follows every change of what
// it is made from, the header map's contents included.
TEST(BuildRequestTest, TemplateIsMadeAgainWhenItsInputsChange) {
  // Static so that the lambda can count without capturing anything. The count shows when the
  // template was made again, since making it parses the URL.
  static int parses = 0;
  RequestTemplate::ParseUrl parse =
      [](const veltro_ustring& text) -> const std::optional<platform::Url>& {
    // The parser returns a reference, so the object has to outlive the call.
    static std::optional<platform::Url> url;
    ++parses;
    url = platform::Url::Parse(text.utf8());
    return url;
  };
  UserAgent::default_user_agent_.clear();
  UserAgent::additional_user_agent_.clear();
  RequestTemplate t;
  HeaderMap headers;
  headers[veltro_ustring("X-A")] = veltro_ustring("1");
  // The result is returned by value, so it is a copy that a later call cannot change.
  auto get = [&](const char* url, const HeaderMap* h, float timeout = 5.0f) {
    return t.Get(veltro_ustring(url), parse, false, h, false, false, timeout);
  };
  EXPECT_EQ(get("http://h/a", &headers).Value("X-A"), "1");
  EXPECT_EQ(get("http://h/a", &headers).url.AbsoluteString(), "http://h/a");
  // The second call had the same inputs, so it was served from the kept request without parsing
  // again.
  EXPECT_EQ(parses, 1);
  // Same size, other contents.
  headers[veltro_ustring("X-A")] = veltro_ustring("2");
  EXPECT_EQ(get("http://h/a", &headers).Value("X-A"), "2");
  headers.clear();
  // The map again has one entry with the value "2", but under another name. Comparing only sizes
  // or values would miss the change and leave X-A in the request.
  headers[veltro_ustring("X-B")] = veltro_ustring("2");
  EXPECT_FALSE(get("http://h/a", &headers).Value("X-A"));
  EXPECT_FALSE(get("http://h/a", nullptr).Value("X-B"));
  EXPECT_EQ(get("http://h/b", nullptr).url.AbsoluteString(), "http://h/b");
  EXPECT_DOUBLE_EQ(get("http://h/b", nullptr, 9.0f).timeout_seconds, 9.0);
  UserAgent::additional_user_agent_ = "Host/3";
  EXPECT_EQ(get("http://h/b", nullptr, 9.0f).Value("User-Agent"), "Host/3");
  UserAgent::additional_user_agent_.clear();
  // Clearing the text counts as a change too: the field is still there, now with an empty value,
  // and "Host/3" is gone.
  EXPECT_EQ(get("http://h/b", nullptr, 9.0f).Value("User-Agent"), "");
  EXPECT_EQ(t.Get(veltro_ustring("http://h/b"), parse, true, nullptr, false,
                  false, 9.0f)
                .cache_policy,
            platform::kUseProtocolCachePolicy);
  // The call just above passed true for the cache argument, while the helper passes false. The
  // first of the next two calls therefore makes the request again and the second reuses it, so the
  // count rises by one and not by two.
  int before = parses;
  get("http://h/b", nullptr, 9.0f);
  get("http://h/b", nullptr, 9.0f);
  EXPECT_EQ(parses, before + 1);
}

// ---------------------------------------------------------------------------
// Completion handlers, fed by a delegate that got synthetic events.

platform::HttpResponsePtr Response(platform::HeaderFields fields,
                                   int status = 200) {
  return std::make_shared<const platform::HttpResponse>(
      status, std::move(fields), -1, *platform::Url::Parse("http://h/"));
}

// Plays one whole response into the record: head, body in one piece, end. Each call uses a new
// sender, so whatever carries over between two calls is held by the record.
void Finish(InternetData& record,
            platform::HeaderFields fields,
            const std::string& body,
            int status = 200) {
  InternetRequestDelegate sender(&record);
  sender.HandleResponse(Response(std::move(fields), status));
  // An empty body brings no data event at all, so the end of the transfer alone has to leave the
  // record with a body.
  if (!body.empty())
    sender.HandleData(reinterpret_cast<const unsigned char*>(body.data()),
                      body.size());
  sender.HandleFinish();
}

TEST(CompletionTest, FinishStoresStatusFieldsAndBody) {
  InternetData d;
  // Left over as if from an earlier transfer. A normal end must clear both the error text and the
  // loading flag.
  d.error_text_ = "old";
  d.is_loading_ = true;
  Finish(d,
         {{"Server", "s1"},
          {"X-Word", "=?UTF-8?B?SGVsbG8=?="},
          {"X-Plain", "=?utf-8?b?SGVsbG8=?="}},
         "first");
  EXPECT_EQ(d.status_code_, 200);
  EXPECT_EQ(Body(d), "first");
  EXPECT_EQ(d.error_text_.utf8(), "");
  EXPECT_FALSE(d.is_loading_);
  EXPECT_EQ(d.response_headers_[veltro_ustring("X-Word")].utf8(), "Hello");
  // Not an encoded word (letter case counts): kept as it came.
  EXPECT_EQ(d.response_headers_[veltro_ustring("X-Plain")].utf8(),
            "=?utf-8?b?SGVsbG8=?=");

  // A second response: its body is appended to the one still held, and a
  // field it does not carry stays.
  Finish(d, {{"X-Other", "o"}}, "+second", 201);
  // The status is replaced while the body grows, so a caller who reuses a record finds the last
  // status next to the bytes of both responses.
  EXPECT_EQ(d.status_code_, 201);
  EXPECT_EQ(Body(d), "first+second");
  EXPECT_EQ(d.response_headers_[veltro_ustring("Server")].utf8(), "s1");
  EXPECT_EQ(d.response_headers_[veltro_ustring("X-Other")].utf8(), "o");
}

TEST(CompletionTest, EmptyBodyIsStillABody) {
  InternetData d;
  Finish(d, {}, "");
  // A pointer that is not null with length 0 means an empty body that arrived. After a failure on
  // a new record the pointer stays null, so callers can tell the two apart.
  EXPECT_NE(d.data_, nullptr);
  EXPECT_EQ(d.data_length_, 0u);
}

// The field is dropped in just one case: the jar is in use and cookies are not ignored. The match
// is exact, so the lower-case "cookie" is kept in all four rows.
TEST(CompletionTest, CookieFieldKeptUnlessTheJarIsInUse) {
  struct Case {
    bool ignore_cookies;
    bool use_cookie_jar;
    bool cookie_stored;
  } cases[] = {
      {false, true, false},
      {false, false, true},
      {true, true, true},
      {true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ignore_cookies << c.use_cookie_jar);
    InternetData d;
    d.ignore_cookies_ = c.ignore_cookies;
    d.use_cookie_jar_ = c.use_cookie_jar;
    // The layer's field map joins names ignoring case, so the two spellings
    // come from two responses.
    Finish(d, {{"Cookie", "a=1"}}, "x");
    Finish(d, {{"cookie", "b=2"}}, "x");
    EXPECT_EQ(d.response_headers_.count(veltro_ustring("Cookie")),
              c.cookie_stored ? 1u : 0u);
    EXPECT_EQ(d.response_headers_[veltro_ustring("cookie")].utf8(), "b=2");
  }
}

// A response read from a server hands its fields over as received; the
// record holds them as the layer's joined field map has them.
TEST(CompletionTest, FieldsAsReceivedAreHeldAsTheJoinedMapHasThem) {
  // Ends the response without a body, since only the fields are compared.
  auto finish_with = [](InternetData& record,
                        const platform::HttpResponsePtr& response) {
    InternetRequestDelegate sender(&record);
    sender.HandleResponse(response);
    sender.HandleFinish();
  };
  std::string many;
  for (int i = 0; i < 40; ++i)
    many += "X-" + std::to_string(i % 37) + ": v" + std::to_string(i) + "\n";
  const std::string cases[] = {
      "Server: s\nx-a: 1\nX-A: 2\nx-a: 3\n",
      // Joined, the value is no encoded word any more.
      "X-W: =?UTF-8?B?SGk=?=\nx-w: =?UTF-8?B?SGk=?=\nX-V: =?UTF-8?B?SGk=?=\n",
      // The spelling first received decides whether it is the Cookie field.
      "Cookie: a=1\nCOOKIE: b=2\nX: y\n",
      "cookie: a=1\nCookie: b=2\n",
      "X-L: caf\xE9\nX-L: caf\xC3\xA9\n",
      // Names beyond ASCII: letter case of ASCII letters only is ignored.
      "N\xC3\xA4me: 1\nn\xC3\xA4me: 2\nN\xC3\x84ME: 3\nX-\xE9: 4\n",
      many,
  };
  // Fields of an earlier response: kept unless the name comes again. The
  // record holds few of them, or more than it looks through one by one.
  platform::HeaderFields few = {{"x-a", "old"}, {"Kept", "k"}, {"X-0", "old"}};
  // The three fields above plus forty more, 43 in all. Both sizes must give the same result.
  platform::HeaderFields many_earlier = few;
  for (int i = 0; i < 40; ++i)
    many_earlier.emplace("Y-" + std::to_string(i), "y");
  // The jar setting can decide whether a Cookie field is kept, so the rows with mixed spellings of
  // that name are run with both settings.
  for (bool jar : {false, true}) {
    for (const std::string& lines : cases) {
      for (const platform::HeaderFields* earlier : {&few, &many_earlier}) {
        SCOPED_TRACE(lines + (earlier == &few ? "" : " (many earlier)"));
        auto response = platform::HttpResponse::FromFieldLines(
            200, lines, -1, *platform::Url::Parse("http://h/"));
        InternetData received, joined;
        // Both records start from the same earlier fields and settings, so a difference at the end
        // can only come from the way the second response hands over its fields.
        for (InternetData* d : {&received, &joined}) {
          d->use_cookie_jar_ = jar;
          Finish(*d, *earlier, "");
        }
        finish_with(received, response);
        // The same fields through a response made from the joined map.
        finish_with(joined, Response(response->HeaderFields()));
        EXPECT_EQ(received.response_headers_, joined.response_headers_);
        EXPECT_EQ(received.response_headers_[veltro_ustring("Kept")].utf8(),
                  "k");
      }
    }
  }
  // The loop above only compares two routes with each other, and both could be wrong alike. This
  // pins the values themselves: the first spelling names the entry, the values are joined as "1,
  // 2", and a lone encoded word is decoded.
  InternetData d;
  finish_with(d, platform::HttpResponse::FromFieldLines(
                     200, "x-a: 1\nX-A: 2\nX-W: =?UTF-8?B?SGk=?=\n", -1,
                     *platform::Url::Parse("http://h/")));
  EXPECT_EQ(d.response_headers_[veltro_ustring("x-a")].utf8(), "1, 2");
  EXPECT_EQ(d.response_headers_.count(veltro_ustring("X-A")), 0u);
  EXPECT_EQ(d.response_headers_[veltro_ustring("X-W")].utf8(), "Hi");
}

// A failure keeps the body and the error text of the earlier transfer, and the message does not
// reach the record. The 503 comes from the response that arrived before the failure.
TEST(CompletionTest, FailureSetsOnlyTheStatus) {
  InternetData d;
  Finish(d, {}, "kept");
  d.error_text_ = "earlier";
  InternetRequestDelegate sender(&d);
  sender.HandleResponse(Response({}, 503));
  sender.HandleFailure("The network connection was lost.");
  EXPECT_EQ(d.status_code_, 503);
  EXPECT_EQ(Body(d), "kept");
  EXPECT_EQ(d.error_text_.utf8(), "earlier");
}

// Each way to end a transfer has its own calls, but "complete" comes last, and once, in all of
// them. A refused piece brings neither a finish nor a failure call, so a delegate should release
// its resources on "complete".
TEST(CompletionTest, DelegateCallSequences) {
  enum Ending { kFinish, kFail, kChallengeCancelled, kRefuse };
  struct Case {
    const char* name;
    Ending ending;
    std::vector<std::string> calls;
  } cases[] = {
      {"finished", kFinish, {"data", "finish", "on finished", "complete"}},
      {"failed",
       kFail,
       {"data", "fail 'Internet request failed: cancelled'",
        "on failed 'Internet request failed: cancelled'", "complete"}},
      {"challenge cancelled",
       kChallengeCancelled,
       {"data", "cancel", "on failed 'Authentication Failed'", "complete"}},
      {"data refused", kRefuse, {"data", "complete"}},
  };
  for (const Case& c : cases) {
    for (bool destroy : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << (destroy ? ", destroyed" : ""));
      RecordingDelegate delegate;
      delegate.accept_data = c.ending != kRefuse;
      // In the second run the delegate destroys the record during "complete", so the sender must
      // not touch the record after that call.
      delegate.destroy_on_complete = destroy;
      // Made with plain new because its owner differs: in one run the delegate deletes it, in the
      // other the test does at the end.
      auto* record = new InternetData(veltro_ustring("http://h/"));
      record->delegate_ = &delegate;
      record->context_ = &delegate;
      auto sender = std::make_shared<InternetRequestDelegate>(record);
      sender->HandleResponse(Response({}));
      sender->HandleData(reinterpret_cast<const unsigned char*>("ab"), 2);
      switch (c.ending) {
        case kFinish:
          sender->HandleFinish();
          break;
        case kFail:
          // The delegate sees this text with "Internet request failed: " in front of it. A
          // cancelled challenge takes another route and reports its own fixed text.
          sender->HandleFailure("cancelled");
          break;
        case kChallengeCancelled:
          sender->HandleChallengeCancelled();
          break;
        case kRefuse:
          break;
      }
      // From here to the check of the destroy flag only the delegate and the sender may be read,
      // as the record may be gone.
      EXPECT_EQ(delegate.calls, c.calls);
      EXPECT_EQ(delegate.data_calls, 1);
      EXPECT_EQ(delegate.bytes_received_, 2);
      EXPECT_EQ(delegate.last_context, &delegate);
      // No event ended this transfer, so the sender has to have stopped by itself when the
      // delegate refused the data.
      if (c.ending == kRefuse) {
        EXPECT_FALSE(sender->IsRunning());
      }
      if (!destroy) {
        EXPECT_EQ(record->connection_, nullptr);
        // Two bytes arrived in each case, but they reach the record only on a normal end. After a
        // failure, a cancelled challenge or a refusal its body stays null.
        EXPECT_EQ(record->data_ != nullptr, c.ending == kFinish);
        delete record;
      }
    }
  }
}

// A call that cannot start still tells its delegate "complete", with the context it was given,
// before it returns. A caller waiting for that call is not left hanging, but must be ready for it
// to come from inside the call.
TEST(CompletionTest, AsynchronousCallsThatStartNothing) {
  RecordingDelegate delegate;
  InternetData d;

  d.DownloadWithDelegate(nullptr, nullptr);  // nothing at all
  EXPECT_EQ(d.delegate_, nullptr);
  EXPECT_FALSE(d.is_loading_);

  d.DownloadWithDelegate(&delegate, &delegate);  // empty url_
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(delegate.last_context, &delegate);
  // The record lets go of the delegate again, so it keeps no pointer to an object the caller may
  // now destroy.
  EXPECT_EQ(d.delegate_, nullptr);

  delegate.calls.clear();
  // A valid URL, so that the missing body is the only reason left for not starting.
  d.url_ = "http://127.0.0.1:1/";
  // Reset so that the check below proves the upload passed the context and does not see the value
  // left by the download.
  delegate.last_context = nullptr;
  d.UploadWithDelegate(&delegate, &delegate);  // no request body
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(delegate.last_context, &delegate);
  EXPECT_FALSE(d.is_loading_);

  d.UploadWithDelegate(nullptr, nullptr);
  // Still the one call from the upload before: without a delegate there is nobody to tell, and the
  // earlier delegate is not called again.
  EXPECT_EQ(delegate.calls.size(), 1u);
}

}  // namespace
}  // namespace internet
}  // namespace veltro
