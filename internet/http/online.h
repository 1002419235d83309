// The online check: whether a settable test URL can be loaded right now.
#ifndef LOOMWIRE_INTERNET_HTTP_ONLINE_H_
#define LOOMWIRE_INTERNET_HTTP_ONLINE_H_

#include <loomwire/platform/export.h>
#include <loomwire/platform/utilities.h>

namespace veltro {
namespace internet {

// Replaces the process-wide test URL ("http://example.com/" until set).
// Safe from any thread; a check already running keeps the URL it read.
LOOMWIRE_EXPORT void SetIsOnlineTestUrl(const utils::veltro_ustring& url);
LOOMWIRE_EXPORT utils::veltro_ustring GetIsOnlineTestURL();

// Loads the test URL, blocking for up to the 2-second time-out, and tells
// whether a response with a body came; the status code is not examined.
// No header fields are added to the request, not even the user agent.
LOOMWIRE_EXPORT bool IsOnline();

}  // namespace internet
}  // namespace veltro

#endif  // LOOMWIRE_INTERNET_HTTP_ONLINE_H_
