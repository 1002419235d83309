// Loomwire's run loop inside a GLib main loop. The GLib loop owns the
// thread; Loomwire's loop is served from it through one descriptor:
// g_unix_fd_add watches it for G_IO_IN and the callback calls
// ServePending. No timer polls the library: deadlines of transfers wake
// the descriptor themselves.
//
// Runs 50 asynchronous downloads of BASE/bytes?n=N (byte i of the body is
// 'a' + i % 26), checks every body, and quits when all have completed.
// Exits 0 when all 50 came back whole, 1 on any failure or when they take
// longer than the watchdog allows.
//
// Usage: glib_run_loop http://127.0.0.1:PORT
#include <glib-unix.h>
#include <glib.h>

#include <loomwire/loomwire.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using veltro::internet::InternetData;
using veltro::internet::InternetDataDelegate;
using veltro::platform::RunLoop;
using veltro::utils::veltro_ustring;

constexpr int kTransfers = 50;
constexpr guint kWatchdogSeconds = 60;

struct Transfer {
  std::size_t size = 0;
  std::unique_ptr<InternetData> record;
  bool finished = false;  // finished loading with the expected body
  std::string problem;
};

bool BodyIsPattern(const InternetData& record, std::size_t size) {
  if (record.data_length_ != size || (size > 0 && !record.data_))
    return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (record.data_[i] != static_cast<unsigned char>('a' + i % 26))
      return false;
  }
  return true;
}

// One delegate for every transfer; the context is the transfer.
class Downloads : public InternetDataDelegate {
 public:
  explicit Downloads(GMainLoop* main_loop) : main_loop_(main_loop) {}

  void ConnectionDidFinishLoading(InternetData* data, void* context) override {
    auto* transfer = static_cast<Transfer*>(context);
    if (data->status_code_ != 200)
      transfer->problem = "status " + std::to_string(data->status_code_);
    else if (!BodyIsPattern(*data, transfer->size))
      transfer->problem =
          "wrong body (" + std::to_string(data->data_length_) + " bytes)";
    else
      transfer->finished = true;
  }
  void ConnectionDidFail(InternetData*,
                         const veltro_ustring& message,
                         void* context) override {
    static_cast<Transfer*>(context)->problem = message.utf8();
  }
  void ConnectionDidCancelAuthentication(InternetData*,
                                         void* context) override {
    static_cast<Transfer*>(context)->problem = "authentication cancelled";
  }
  // The last call of each transfer.
  void ConnectionDidComplete(InternetData*, void*) override {
    if (++completed_ == kTransfers)
      g_main_loop_quit(main_loop_);
  }

  int completed() const { return completed_; }

 private:
  GMainLoop* main_loop_;
  int completed_ = 0;
};

// Called by GLib whenever the run loop's descriptor is readable.
gboolean ServeRunLoop(gint, GIOCondition, gpointer) {
  RunLoop::Current().ServePending();
  return G_SOURCE_CONTINUE;
}

gboolean Watchdog(gpointer main_loop) {
  std::fprintf(stderr, "glib_run_loop: not done after %u s\n",
               kWatchdogSeconds);
  g_main_loop_quit(static_cast<GMainLoop*>(main_loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s http://HOST:PORT\n", argv[0]);
    return 2;
  }
  const std::string base = argv[1];

  GMainLoop* main_loop = g_main_loop_new(nullptr, FALSE);
  int fd = RunLoop::Current().FileDescriptor();
  if (fd < 0) {
    std::fprintf(stderr, "glib_run_loop: the run loop has no descriptor\n");
    return 1;
  }
  guint watch = g_unix_fd_add(fd, G_IO_IN, &ServeRunLoop, nullptr);
  guint watchdog =
      g_timeout_add_seconds(kWatchdogSeconds, &Watchdog, main_loop);

  Downloads downloads(main_loop);
  std::vector<Transfer> transfers(kTransfers);
  for (int i = 0; i < kTransfers; ++i) {
    Transfer& transfer = transfers[i];
    // Sizes from empty to some hundreds of KiB; every third one chunked.
    transfer.size = static_cast<std::size_t>(i) * i * 97;
    std::string url = base + "/bytes?n=" + std::to_string(transfer.size);
    if (i % 3 == 0)
      url += "&chunked=1";
    transfer.record =
        std::make_unique<InternetData>(veltro_ustring(url.c_str()), 20.0f);
    transfer.record->DownloadWithDelegate(&downloads, &transfer);
  }

  g_main_loop_run(main_loop);

  g_source_remove(watch);
  if (downloads.completed() == kTransfers)
    g_source_remove(watchdog);
  int failures = 0;
  for (int i = 0; i < kTransfers; ++i) {
    const Transfer& transfer = transfers[i];
    if (transfer.finished)
      continue;
    ++failures;
    std::fprintf(stderr, "transfer %d (%zu bytes): %s\n", i, transfer.size,
                 transfer.problem.empty() ? "did not complete"
                                          : transfer.problem.c_str());
  }
  // Records still running are cancelled here, before the loop goes.
  transfers.clear();
  g_main_loop_unref(main_loop);
  std::printf("%d of %d transfers completed with the expected body\n",
              kTransfers - failures, kTransfers);
  return failures == 0 ? 0 : 1;
}
