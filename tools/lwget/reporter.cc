/*
 * Rewrites one progress line in place on a stream and makes other text start on a fresh line.
 * Begin creates the bar that Update and End draw from; without one, both return at once. Draw and
 * NoteLineLeftOpen record what the cursor stands behind, and BreakLine reads that to decide
 * whether a line feed is due.
 */
#include "tools/lwget/reporter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace lwget {

ProgressReporter::ProgressReporter(FILE* out, int width)
    : out_(out), width_(width) {}

int ProgressReporter::TerminalWidth(int fd) {
  struct winsize size;
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    int n = std::atoi(columns);
    // atoi gives 0 for text without a leading number, so "abc" falls through to 80, as "10000"
    // does.
    if (n > 0 && n < 10000)
      return n;
  }
  return 80;
}

void ProgressReporter::Begin(const std::string& label) {
  if (bar_)
    BreakLine();
  bar_ =
      std::make_unique<ProgressBar>(std::chrono::steady_clock::now(), width_);
  bar_->SetLabel(label);
}

void ProgressReporter::SetLabel(const std::string& label) {
  if (bar_)
    bar_->SetLabel(label);
}

void ProgressReporter::Update(int64_t received, int64_t expected) {
  if (!bar_)
    return;
  std::string line;
  if (bar_->Update(std::chrono::steady_clock::now(), received, expected, &line))
    Draw(line);
}

void ProgressReporter::End(int64_t received, int64_t expected) {
  if (!bar_)
    return;
  Draw(bar_->Finish(std::chrono::steady_clock::now(), received, expected));
  BreakLine();
  bar_.reset();
}

void ProgressReporter::BreakLine() {
  if (line_open_ || foreign_line_open_) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  line_open_ = false;
  foreign_line_open_ = false;
  shown_ = 0;
}

void ProgressReporter::NoteLineLeftOpen() {
  line_open_ = false;
  foreign_line_open_ = true;
  shown_ = 0;
}

void ProgressReporter::Draw(const std::string& line) {
  // Must precede the padding: BreakLine zeroes shown_, so a fresh line gets no blanks.
  if (foreign_line_open_)
    BreakLine();
  // Blanks cover what is left of a longer earlier line.
  size_t pad = shown_ > line.size() ? shown_ - line.size() : 0;
  // An empty string in a field of width pad prints only blanks: 40 bytes after 50 get 10.
  std::fprintf(out_, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
  std::fflush(out_);
  shown_ = line.size();
  line_open_ = true;
}

void PrintError(ProgressReporter* progress, const std::string& text) {
  if (progress)
    progress->BreakLine();
  std::fprintf(stderr, "lwget: %s\n", text.c_str());
}

}  // namespace lwget
