/*
 * Joins two process-wide strings into the User-Agent text afresh on each call, with no cache or
 * lock, so a result reflects what the strings hold then.
 */
#include "loomwire/internet/http/user_agent.h"

namespace veltro {
namespace internet {

using utils::veltro_ustring;

veltro_ustring UserAgent::default_user_agent_;
veltro_ustring UserAgent::additional_user_agent_;

veltro_ustring UserAgent::GetDefaultUserAgent() {
  return default_user_agent_;
}

veltro_ustring UserAgent::GetUserAgent() {
  if (additional_user_agent_.empty())
    return veltro_ustring();
  if (default_user_agent_.empty())
    return additional_user_agent_;
  return default_user_agent_ + u" " + additional_user_agent_;
}

}  // namespace internet
}  // namespace veltro
