/*
 * Records a delegate's answer to a request for credentials. The answer methods only overwrite the
 * stored disposition, so the last call before it is read wins.
 */
#include "loomwire/platform/auth_challenge.h"

#include <utility>

namespace veltro {
namespace platform {

AuthChallenge::AuthChallenge(int previous_failure_count,
                             std::optional<Credential> proposed_credential,
                             HttpResponsePtr failure_response,
                             std::string authentication_method)
    : previous_failure_count_(previous_failure_count),
      proposed_credential_(std::move(proposed_credential)),
      failure_response_(std::move(failure_response)),
      authentication_method_(std::move(authentication_method)) {}

// Keeps a copy of the credential. A later Cancel or ContinueWithoutCredential leaves that copy in
// place, so credential() means something only while disposition() is kUseCredential.
void AuthChallenge::UseCredential(const Credential& credential) {
  disposition_ = Disposition::kUseCredential;
  credential_ = credential;
}

void AuthChallenge::ContinueWithoutCredential() {
  disposition_ = Disposition::kContinue;
}

void AuthChallenge::Cancel() {
  disposition_ = Disposition::kCancel;
}

}  // namespace platform
}  // namespace veltro
