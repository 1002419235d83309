// Credentials and the challenges that ask for them: what a delegate is given
// when a server answers 401 (or a proxy 407), and how it answers.
#ifndef LOOMWIRE_PLATFORM_AUTH_CHALLENGE_H_
#define LOOMWIRE_PLATFORM_AUTH_CHALLENGE_H_

#include <optional>
#include <string>

#include <loomwire/platform/export.h>
#include <loomwire/platform/http_response.h>

namespace veltro {
namespace platform {

constexpr int kCredentialPersistenceNone = 0;
constexpr int kCredentialPersistenceForSession = 1;

struct LOOMWIRE_EXPORT Credential {
  std::string user;
  std::string password;
  int persistence = kCredentialPersistenceForSession;

  bool HasPassword() const { return !password.empty(); }
};

// A server's request for credentials (401 with a Basic or Digest
// WWW-Authenticate field, or 407 from a proxy). Answer it inside
// DidReceiveAuthenticationChallenge; a challenge left unanswered when that
// event returns is cancelled by the layer (DidCancelAuthenticationChallenge,
// then nothing more).
class LOOMWIRE_EXPORT AuthChallenge {
 public:
  enum class Disposition { kUnanswered, kUseCredential, kCancel, kContinue };

  AuthChallenge(int previous_failure_count,
                std::optional<Credential> proposed_credential,
                HttpResponsePtr failure_response,
                std::string authentication_method);

  // How many credentials the server refused so far in this transfer.
  int PreviousFailureCount() const { return previous_failure_count_; }
  // The user name and password of the URL, or after a refusal the
  // credential that was refused.
  const std::optional<Credential>& ProposedCredential() const {
    return proposed_credential_;
  }
  // The 401 (407) response that raised the challenge.
  const HttpResponsePtr& FailureResponse() const { return failure_response_; }
  // "Basic" or "Digest": the scheme the credential will be sent with.
  const std::string& AuthenticationMethod() const {
    return authentication_method_;
  }

  // Retries the request (body included) with the credential.
  void UseCredential(const Credential& credential);
  // Delivers the 401 (407) response and its body as the final response.
  void ContinueWithoutCredential();
  // Ends the connection with the failure "The user cancelled
  // authentication.".
  void Cancel();

  Disposition disposition() const { return disposition_; }
  const Credential& credential() const { return credential_; }

 private:
  int previous_failure_count_;
  std::optional<Credential> proposed_credential_;
  HttpResponsePtr failure_response_;
  std::string authentication_method_;
  Disposition disposition_ = Disposition::kUnanswered;
  Credential credential_;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_AUTH_CHALLENGE_H_
