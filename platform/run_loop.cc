/*
 * Passes each call of a thread's run loop on to the Transport that loop owns, which does the work.
 */
#include "loomwire/platform/run_loop.h"

#include <utility>

#include "loomwire/platform/transport.h"

namespace veltro {
namespace platform {

Transport& CurrentTransport() {
  return *RunLoop::Current().transport_;
}

RunLoop::RunLoop() : transport_(std::make_unique<Transport>()) {}
// Defined here, where Transport is a complete type, as unique_ptr needs that to delete it.
RunLoop::~RunLoop() = default;

// The loop is destroyed when its thread ends, and its Transport with it, so a reference must not
// be kept beyond that.
RunLoop& RunLoop::Current() {
  static thread_local RunLoop loop;
  return loop;
}

bool RunLoop::RunOnce(Clock::time_point deadline) {
  return transport_->RunOnce(deadline);
}

RunLoop::TimerId RunLoop::AddTimer(Clock::duration delay,
                                   std::function<void()> callback) {
  return transport_->AddTimer(delay, std::move(callback));
}

bool RunLoop::CancelTimer(TimerId id) {
  return transport_->CancelTimer(id);
}

int RunLoop::FileDescriptor() {
  return transport_->FileDescriptor();
}

bool RunLoop::ServePending() {
  return transport_->ServePending();
}

bool RunLoop::HasSources() const {
  return transport_->HasSources();
}

void RunLoop::SetConnectionLimits(const ConnectionLimits& limits) {
  transport_->SetConnectionLimits(limits);
}

ConnectionLimits RunLoop::GetConnectionLimits() const {
  return transport_->GetConnectionLimits();
}

}  // namespace platform
}  // namespace veltro
