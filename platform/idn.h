// Host names written outside ASCII: the ASCII form that resolvers, servers
// and certificates know them by. Internal to the library.
#ifndef LOOMWIRE_PLATFORM_IDN_H_
#define LOOMWIRE_PLATFORM_IDN_H_

#include <optional>
#include <string>
#include <string_view>

namespace veltro {
namespace platform {

// The host needs HostToAscii: it holds a byte outside ASCII or a '%'. A
// plain ASCII host is taken as written and never pays for the conversion.
bool HostNeedsAsciiForm(std::string_view host);

// The ASCII form of a host written in Unicode (UTF-8), as percent-encoded
// UTF-8, or a mix of both. Escapes are decoded first; a host that then is
// all ASCII comes back decoded and otherwise unchanged, letter case kept.
// Any other host goes through IDNA 2008 with UTS #46 processing,
// non-transitional (libidn2), and comes back lower case ("BÜCHER.de" gives
// "xn--bcher-kva.de"). Nothing when the escapes do not decode to UTF-8, the
// name does not convert (a disallowed code point, a label too long for
// DNS, a label the bidi or joiner rules refuse) or the result is empty or
// holds a character no host name may hold.
std::optional<std::string> HostToAscii(std::string_view host);

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_IDN_H_
