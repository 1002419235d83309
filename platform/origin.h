// The origin of a URL: what credentials and caller-set Authorization and
// Cookie fields are bound to. Internal to the library.
#ifndef LOOMWIRE_PLATFORM_ORIGIN_H_
#define LOOMWIRE_PLATFORM_ORIGIN_H_

#include <string>

#include <loomwire/platform/url.h>

namespace veltro {
namespace platform {

// "scheme://host:port": the scheme in lower case, the canonical host and
// the port with the scheme's default filled in. User name, password, path,
// query and fragment play no part.
std::string Origin(const Url& url);
// The same into `out`, reusing its storage.
void AssignOrigin(const Url& url, std::string& out);

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_ORIGIN_H_
