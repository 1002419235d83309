// A response's Set-Cookie fields: kept one by one beside the joined map.
#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace platform
}  // namespace veltro
