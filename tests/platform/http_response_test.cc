// A response's Set-Cookie fields: kept one by one beside the joined map;
// its fields as received without the map.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loomwire/platform/connection.h"

namespace veltro {
namespace platform {
namespace {

TEST(HttpResponseTest, SetCookieFieldsStaySeparate) {
  auto response = HttpResponse::FromFieldLines(
      200,
      "Set-Cookie: a=1, b=2\n"
      "Content-Type: text/plain\n"
      "set-cookie:  c=3; Expires=Wed, 09 Jun 2100 10:18:14 GMT \n"
      "X-Set-Cookie: not=this\n",
      0, *Url::Parse("http://h/"));
  const std::vector<std::string> fields = {
      "a=1, b=2", "c=3; Expires=Wed, 09 Jun 2100 10:18:14 GMT"};
  EXPECT_EQ(response->SetCookieFields(), fields);
  EXPECT_EQ(response->ValueForHeaderField("Set-Cookie"),
            "a=1, b=2, c=3; Expires=Wed, 09 Jun 2100 10:18:14 GMT");
  EXPECT_EQ(HttpResponse(*response).SetCookieFields(), fields);

  // Made from a map, the map's one value is the one field.
  HeaderFields map;
  map["set-cookie"] = "d=4, e=5";
  HttpResponse from_map(200, map, 0, *Url::Parse("http://h/"));
  EXPECT_EQ(from_map.SetCookieFields(), std::vector<std::string>{"d=4, e=5"});
  EXPECT_TRUE(HttpResponse(200, HeaderFields(), 0, *Url::Parse("http://h/"))
                  .SetCookieFields()
                  .empty());
}

// ForEachField gives what Head() gives, field lines or map, text that is
// not UTF-8 read as ISO-8859-1 as everywhere else; the map stays unbuilt.
TEST(HttpResponseTest, ForEachFieldGivesTheHeadsFields) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  auto collect = [](const HttpResponse& response) {
    Fields fields;
    response.ForEachField(
        [](void* context, std::string_view name, std::string_view value) {
          static_cast<Fields*>(context)->emplace_back(name, value);
        },
        &fields);
    return fields;
  };
  auto lines = HttpResponse::FromFieldLines(200,
                                            "A: 1\n"
                                            "no colon\n"
                                            "b :\t two \n"
                                            "a: 3\n"
                                            "X-\xE9: caf\xE9\n"
                                            "X-Utf8: caf\xC3\xA9\n",
                                            0, *Url::Parse("http://h/"));
  Fields expected = {{"A", "1"},
                     {"b", "two"},
                     {"a", "3"},
                     {"X-\xC3\xA9", "caf\xC3\xA9"},
                     {"X-Utf8", "caf\xC3\xA9"}};
  EXPECT_EQ(collect(*lines), expected);
  EXPECT_EQ(lines->Head().fields, expected);

  HeaderFields map;
  map["Z"] = "1";
  map["y"] = "2, 3";
  HttpResponse from_map(200, map, 0, *Url::Parse("http://h/"));
  EXPECT_EQ(collect(from_map), (Fields{{"y", "2, 3"}, {"Z", "1"}}));
  EXPECT_TRUE(collect(*HttpResponse::FromFieldLines(200, "", 0,
                                                    *Url::Parse("http://h/")))
                  .empty());
}

}  // namespace
}  // namespace platform
}  // namespace veltro
