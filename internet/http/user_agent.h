// The text of the "User-Agent" field that the library sets on every request
// it builds. The host application provides it in two pieces and sets them
// before transfers run; the library only joins them.
#ifndef LOOMWIRE_INTERNET_HTTP_USER_AGENT_H_
#define LOOMWIRE_INTERNET_HTTP_USER_AGENT_H_

#include <loomwire/platform/export.h>
#include <loomwire/platform/utilities.h>

namespace veltro {
namespace internet {

class LOOMWIRE_EXPORT UserAgent {
 public:
  // Set by the host at start-up, before any other thread builds a request;
  // empty until then. Process-wide: any thread may read them afterwards
  // (every request reads them), so assigning them once transfers may run
  // on other threads is a data race.
  static utils::veltro_ustring default_user_agent_;
  static utils::veltro_ustring additional_user_agent_;

  // A copy of default_user_agent_.
  static utils::veltro_ustring GetDefaultUserAgent();

  // The text sent with requests: empty while additional_user_agent_ is
  // empty (whatever the default holds), the additional part alone while the
  // default is empty, otherwise "default additional".
  static utils::veltro_ustring GetUserAgent();
};

}  // namespace internet
}  // namespace veltro

#endif  // LOOMWIRE_INTERNET_HTTP_USER_AGENT_H_
