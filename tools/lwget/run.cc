#include "tools/lwget/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "loomwire/platform/url_loading.h"
#include "tools/lwget/output.h"
#include "tools/lwget/reporter.h"

namespace lwget {
namespace {

using veltro::internet::InternetData;
using veltro::platform::ResponseHead;

// The heads of every response of the transfer as received, redirects and
// challenges first: each line with `prefix` before it and `end` after it,
// each head closed by an empty line. A transfer without heads as received
// (a file URL) shows its status and fields.
std::string HeadsText(const InternetData& r,
                      const std::string& prefix,
                      const std::string& end) {
  std::vector<ResponseHead> heads = r.ResponseHeads();
  if (heads.empty()) {
    ResponseHead head;
    head.status_line = StatusLine(r.status_code_);
    for (const auto& field : r.response_headers_)
      head.fields.emplace_back(field.first.utf8(), field.second.utf8());
    heads.push_back(std::move(head));
  }
  std::string text;
  for (const ResponseHead& head : heads)
    text += HeadLines(head.status_line, head.fields, prefix, end);
  return text;
}

// How long one pass of the run loop may wait before the loop checks its
// own state again.
constexpr std::chrono::seconds kRunLoopSlice{1};

class Runner : public TransferObserver {
 public:
  Runner(const RunContext& context,
         const std::vector<std::string>& remote_names)
      : context_(context),
        options_(*context.options),
        remote_names_(remote_names),
        slots_(options_.urls.size()),
        unknown_lengths_(options_.urls.size()) {}

  int Run() {
    if (!options_.remote_name) {
      bool to_stdout =
          options_.output_file.empty() || options_.output_file == "-";
      body_on_terminal_ = to_stdout && ::isatty(STDOUT_FILENO);
      shared_is_stdout_ = to_stdout;
      shared_output_ = std::make_unique<OutputFile>(
          to_stdout ? OutputFile::Kind::kStdout : OutputFile::Kind::kFile,
          options_.output_file);
    }
    if (options_.parallel <= 1)
      RunSequentially();
    else
      RunInParallel();
    if (shared_output_) {
      std::string error;
      if (!shared_output_->Close(&error)) {
        PrintError(context_.progress, error);
        status_ = WorseStatus(status_, kExitWriteError);
      }
    }
    return status_;
  }

  // --- TransferObserver
  void OnProgress(Transfer* transfer,
                  int64_t old_received,
                  int64_t /*old_expected*/) override {
    if (!context_.progress)
      return;
    if (options_.parallel <= 1) {
      context_.progress->Update(transfer->bytes_received(),
                                transfer->bytes_expected());
      return;
    }
    Slot& slot = SlotOf(transfer);
    received_total_ += transfer->bytes_received() - old_received;
    CountExpected(slot, transfer->bytes_expected());
    context_.progress->Update(received_total_, ExpectedTotal());
  }

  void OnDone(Transfer* transfer) override {
    if (options_.parallel <= 1)
      return;
    --active_;
    ++finished_;
    Slot& slot = SlotOf(transfer);
    // A finished transfer's length is what it received, whatever was
    // announced.
    CountExpected(slot, transfer->bytes_received());
    if (context_.progress) {
      context_.progress->SetLabel(Label());
      context_.progress->Update(received_total_, ExpectedTotal());
    }
  }

 private:
  struct Slot {
    std::unique_ptr<Transfer> transfer;
    bool length_known = false;
    int64_t counted_length = 0;
    // Where a streamed body goes: `out` when `direct`, else `held` until
    // the bodies before it are written.
    OutputFile* out = nullptr;
    std::unique_ptr<OutputFile> own;  // an -O file
    HeldBody held;
    bool direct = false;
    bool heads_written = false;  // -i's heads are in `out`
    std::string output_error;    // the held body could not be written
  };

  // Whether bodies are written as they arrive: not into the terminal that
  // shows the bar.
  bool Streams() const { return !(context_.progress && body_on_terminal_); }

  // Makes the slot's transfer stream its body: straight to its output
  // when `direct`, else held. With -i the heads go out just before the
  // first piece of body: by then the record has every one of them.
  void StreamSlot(size_t index, bool direct) {
    Slot& slot = slots_[index];
    slot.out = OutputFor(index, &slot.own);
    slot.direct = direct;
    Transfer* transfer = slot.transfer.get();
    slot.transfer->StreamTo([this, &slot, transfer](const unsigned char* data,
                                                    size_t length,
                                                    std::string* error) {
      if (!slot.direct)
        return slot.held.Append(data, length, error);
      // A resumed body goes behind what the file holds; a whole one
      // replaces it.
      if (options_.resume)
        slot.out->SetAppend(transfer->arriving_status() == 206);
      if (!WriteHeads(slot, error))
        return false;
      return slot.out->Write(data, length, error);
    });
  }

  // With -i or -I, the heads of the slot's transfer as the record has them
  // now, once.
  bool WriteHeads(Slot& slot, std::string* error) {
    if (!ShowsHead() || slot.heads_written)
      return true;
    slot.heads_written = true;
    const std::string head = HeadsText(slot.transfer->record(), "", "\r\n");
    return slot.out->Write(head.data(), head.size(), error);
  }

  Slot& SlotOf(Transfer* transfer) { return slots_[transfer->index()]; }

  // Keeps the sum of the lengths known so far; the total is known once
  // every transfer's length is.
  void CountExpected(Slot& slot, int64_t length) {
    if (length < 0)
      return;
    if (!slot.length_known) {
      slot.length_known = true;
      --unknown_lengths_;
    } else {
      expected_total_ -= slot.counted_length;
    }
    slot.counted_length = length;
    expected_total_ += length;
  }

  int64_t ExpectedTotal() const {
    return unknown_lengths_ == 0 ? expected_total_ : -1;
  }

  std::string Label() const {
    return std::to_string(finished_) + "/" + std::to_string(slots_.size());
  }

  void RunSequentially() {
    for (size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      slot.transfer =
          std::make_unique<Transfer>(context_, context_.targets[i], i, this);
      if (context_.progress) {
        context_.progress->Begin(slots_.size() > 1
                                     ? std::to_string(i + 1) + "/" +
                                           std::to_string(slots_.size())
                                     : std::string());
      }
      // One transfer at a time writes its body as it arrives, which keeps
      // memory flat whatever the size.
      if (Streams())
        StreamSlot(i, true);
      else
        slot.out = OutputFor(i, &slot.own);
      PlanResume(*slot.transfer, i);
      slot.transfer->RunSynchronously();
      if (context_.progress) {
        context_.progress->End(slot.transfer->bytes_received(),
                               slot.transfer->bytes_expected());
      }
      WriteResult(i);
    }
  }

  void RunInParallel() {
    auto& loop = veltro::platform::RunLoop::Current();
    if (context_.progress)
      context_.progress->Begin(Label());
    size_t next_to_start = 0;
    size_t next_to_write = 0;
    const size_t count = slots_.size();
    while (next_to_write < count) {
      while (active_ < options_.parallel && next_to_start < count) {
        Slot& slot = slots_[next_to_start];
        slot.transfer = std::make_unique<Transfer>(
            context_, context_.targets[next_to_start], next_to_start, this);
        PlanResume(*slot.transfer, next_to_start);
        // Written as it arrives when nothing before it waits to be written
        // into the same output; held until then otherwise.
        if (Streams())
          StreamSlot(next_to_start,
                     !shared_output_ || next_to_start == next_to_write);
        else
          slot.out = OutputFor(next_to_start, &slot.own);
        ++active_;
        ++next_to_start;
        slot.transfer->Start();
      }
      // Results are written in the order of the URLs, each as soon as it
      // and all before it are done, and freed once written.
      while (next_to_write < count && slots_[next_to_write].transfer &&
             slots_[next_to_write].transfer->done()) {
        // A body bound for the same terminal must not land inside the
        // bar's line.
        if (context_.progress && body_on_terminal_)
          context_.progress->BreakLine();
        WriteResult(next_to_write++);
        // The next body in line now goes out as it arrives, after what
        // it has held so far.
        if (next_to_write < count && Streams())
          WriteHeld(next_to_write);
      }
      if (next_to_write == count)
        break;
      if (active_ > 0 &&
          !loop.RunOnce(std::chrono::steady_clock::now() + kRunLoopSlice)) {
        // Nothing is left on the loop that could still end these
        // transfers: waiting would never return.
        for (Slot& slot : slots_) {
          if (slot.transfer && !slot.transfer->done())
            slot.transfer->Abandon("the transfer stopped without a result");
        }
      }
    }
    if (context_.progress)
      context_.progress->End(received_total_, ExpectedTotal());
  }

  bool ShowsHead() const { return options_.include || options_.head; }

  // Writes what a running transfer held and lets the rest of its body
  // through.
  void WriteHeld(size_t index) {
    Slot& slot = slots_[index];
    if (!slot.transfer || slot.transfer->done() || slot.direct)
      return;
    if (options_.resume)
      slot.out->SetAppend(slot.transfer->arriving_status() == 206);
    std::string error;
    // Body held means its heads are all known; without any they wait for
    // the first piece.
    if ((slot.held.size() > 0 && !WriteHeads(slot, &error)) ||
        !slot.held.MoveTo(slot.out, &error)) {
      slot.output_error = error;
      slot.transfer->Abandon(error);
      return;
    }
    slot.direct = true;
  }

  // The file a URL's body goes to; empty for standard output.
  std::string OutputPath(size_t index) const {
    if (options_.remote_name)
      return remote_names_[index];
    if (options_.output_file == "-")
      return std::string();
    return options_.output_file;
  }

  // A Range request from the byte -C names or, with -C -, from the size of
  // the file already there.
  void PlanResume(Transfer& transfer, size_t index) {
    if (!options_.resume)
      return;
    if (options_.resume_offset >= 0) {
      transfer.ResumeFrom(options_.resume_offset);
      return;
    }
    struct stat info;
    const std::string path = OutputPath(index);
    if (!path.empty() && ::stat(path.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode) && info.st_size > 0)
      transfer.ResumeFrom(static_cast<int64_t>(info.st_size));
  }

  // The shared output, or a new file for -O kept in *own.
  OutputFile* OutputFor(size_t index, std::unique_ptr<OutputFile>* own) {
    if (shared_output_)
      return shared_output_.get();
    *own = std::make_unique<OutputFile>(OutputFile::Kind::kRemoteName,
                                        remote_names_[index]);
    return own->get();
  }

  void WriteResult(size_t index) {
    Slot& slot = slots_[index];
    Transfer& t = *slot.transfer;
    int status = Emit(slot);
    if (!options_.write_out.empty())
      status = WorseStatus(status, WriteOut(t, status));
    status_ = WorseStatus(status_, status);
    t.Release();
    slot.own.reset();
  }

  // -w's text for the transfer, on standard output.
  int WriteOut(Transfer& t, int status) {
    WriteOutValues values;
    values.url_effective = t.effective_url();
    values.size_download = t.bytes_received();
    const veltro::platform::TransferInfo& info = t.info();
    auto seconds = [](veltro::platform::TransferInfo::Duration d) {
      return std::chrono::duration<double>(d).count();
    };
    values.time_namelookup = seconds(info.name_lookup);
    values.time_connect = seconds(info.connect);
    values.time_appconnect = seconds(info.tls_handshake);
    values.time_starttransfer = seconds(info.first_byte);
    // The library's total when it measured one, else lwget's own clock.
    values.time_total =
        info.total.count() > 0 ? seconds(info.total) : t.seconds();
    values.num_redirects = info.redirects;
    values.remote_ip = info.remote_address;
    values.remote_port = info.remote_port;
    const std::string prefix = "HTTP/";
    values.http_version =
        info.http_version.compare(0, prefix.size(), prefix) == 0
            ? info.http_version.substr(prefix.size())
            : info.http_version;
    values.exit_code = status;
    if (t.loaded()) {
      InternetData& r = t.record();
      values.http_code = r.status_code_;
      auto type = r.response_headers_.find(u"Content-Type");
      if (type != r.response_headers_.end())
        values.content_type = type->second.utf8();
    } else {
      values.error_message = FailureText(t.failure(), t.failure_detail());
    }
    const std::string text = ExpandWriteOut(options_.write_out, values);
    OutputFile* out = shared_is_stdout_ ? shared_output_.get() : &stdout_;
    std::string error;
    if (!out->Write(text.data(), text.size(), &error)) {
      PrintError(context_.progress, error);
      return kExitWriteError;
    }
    return kExitOk;
  }

  // Writes what the transfer left: the whole body, or with streaming what
  // was held and the (empty) rest, which still creates an -O file for an
  // empty body.
  int Emit(Slot& slot) {
    Transfer& t = *slot.transfer;
    OutputFile* out = slot.out;
    OutputFile* own = slot.own.get();
    if (!slot.output_error.empty()) {
      PrintError(context_.progress, slot.output_error);
      return kExitWriteError;
    }
    if (!t.loaded()) {
      // What arrived before the failure, as a body written at once shows.
      std::string held_error;
      if (slot.held.size() > 0 && (!WriteHeads(slot, &held_error) ||
                                   !slot.held.MoveTo(out, &held_error)))
        PrintError(context_.progress, held_error);
      PrintError(context_.progress,
                 t.url() + ": " + FailureText(t.failure(), t.failure_detail()));
      return t.write_failed()
                 ? kExitWriteError
                 : ExitStatusForFailure(t.failure(), t.failure_cause());
    }
    InternetData& r = t.record();
    const int code = r.status_code_;
    // The transfer showed the heads as they went over the wire; a file
    // URL, which has none, shows its status and fields.
    if (options_.verbose && !t.heads_printed()) {
      if (context_.progress)
        context_.progress->BreakLine();
      std::fputs(HeadsText(r, "< ", "\n").c_str(), stderr);
    }
    // Fresh, it went nowhere; revalidated, the 304 above confirmed it.
    if (options_.verbose && r.LastTransferInfo().from_cache) {
      if (context_.progress)
        context_.progress->BreakLine();
      std::fputs("* the response came from the cache\n", stderr);
    }
    if (options_.fail && code >= 400 && !(options_.resume && code == 416)) {
      PrintError(context_.progress,
                 t.url() + ": the server answered " + StatusLine(code));
      return kExitHttpError;
    }
    // The file is whole already: it stays as it is.
    if (options_.resume && code == 416)
      return kExitOk;
    if (options_.resume)
      out->SetAppend(code == 206);

    std::string error;
    bool ok = true;
    // Heads not written yet: an empty body, or one written at once.
    ok = WriteHeads(slot, &error);
    if (ok)
      ok = slot.held.MoveTo(out, &error);
    if (ok)
      ok = out->Write(r.data_, r.data_ ? r.data_length_ : 0, &error);
    // A body that ends inside a line of the terminal that also shows the
    // bar: the next bar must not draw over its last line.
    if (ok && context_.progress && body_on_terminal_ && r.data_ &&
        r.data_length_ > 0 && r.data_[r.data_length_ - 1] != '\n')
      context_.progress->NoteLineLeftOpen();
    if (ok && own)
      ok = own->Close(&error);
    if (!ok) {
      PrintError(context_.progress, error);
      return kExitWriteError;
    }
    return kExitOk;
  }

  const RunContext& context_;
  const Options& options_;
  const std::vector<std::string>& remote_names_;
  std::vector<Slot> slots_;
  std::unique_ptr<OutputFile> shared_output_;
  OutputFile stdout_{OutputFile::Kind::kStdout, std::string()};
  bool body_on_terminal_ = false;
  bool shared_is_stdout_ = false;
  int status_ = kExitOk;

  // Parallel bookkeeping.
  int active_ = 0;
  size_t finished_ = 0;
  int64_t received_total_ = 0;
  int64_t expected_total_ = 0;
  size_t unknown_lengths_;
};

}  // namespace

int RunTransfers(const RunContext& context,
                 const std::vector<std::string>& remote_names) {
  Runner runner(context, remote_names);
  return runner.Run();
}

}  // namespace lwget
