// The transfer record's URL handling: CreatePlatformURL through every URL
// accessor, and AssembleURL from pieces.
//
// Input: "url \x01 scheme \x01 host \x01 port \x01 path \x01 user \x01
// password \x01 extra".
//
// Properties: the standardized URL parses, keeps the host that GetHostName
// reports and is a fixed point (normalising it again changes nothing); the
// port is -1 or a port number; the extra information is empty or starts
// with "?" or "#"; AssembleURL gives nothing or a text that parses.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "loomwire/internet/http/internet_data.h"
#include "loomwire/platform/url.h"
#include "loomwire/platform/utilities.h"

namespace {

using veltro::internet::InternetData;
using veltro::platform::Url;
using veltro::utils::veltro_ustring;

}  // namespace

LOOMWIRE_FUZZ_TARGET(internet_data_url) {
  std::vector<std::string> f = loomwire_fuzz::SplitInput(data, size, '\x01', 8);
  InternetData record{veltro_ustring(f[0])};

  const veltro_ustring standardized = record.StandardizedURL();
  const veltro_ustring host = record.GetHostName();
  const int port = record.GetPort();
  const veltro_ustring extra = record.GetExtraInfo();
  record.GetScheme();
  record.GetPath();
  record.GetPassword();
  FUZZ_CHECK(record.ToString() == record.url_);
  FUZZ_CHECK(port >= -1 && port <= 65535);
  FUZZ_CHECK(extra.empty() || extra[0] == u'?' || extra[0] == u'#');
  if (!standardized.empty()) {
    const std::string text = standardized.utf8();
    std::optional<Url> url = Url::Parse(text);
    FUZZ_CHECK_MSG(url.has_value(), text);
    if (url)
      FUZZ_CHECK_MSG(url->Host().value_or("") == host.utf8(), text);
    InternetData again{standardized};
    FUZZ_CHECK_MSG(again.StandardizedURL() == standardized, text);
  }

  const int assemble_port = f[3].empty() ? -1 : std::atoi(f[3].c_str());
  const veltro_ustring assembled = record.AssembleURL(
      veltro_ustring(f[1]), veltro_ustring(f[2]), assemble_port,
      veltro_ustring(f[4]), veltro_ustring(f[5]), veltro_ustring(f[6]),
      veltro_ustring(f[7]));
  if (!assembled.empty())
    FUZZ_CHECK_MSG(Url::Parse(assembled.utf8()).has_value(), assembled.utf8());
  return 0;
}
