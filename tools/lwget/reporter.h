// Standard error: the progress bar on its one line, and the messages that
// must not end up in the middle of it.
#ifndef LOOMWIRE_TOOLS_LWGET_REPORTER_H_
#define LOOMWIRE_TOOLS_LWGET_REPORTER_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tools/lwget/progress.h"

namespace lwget {

class ProgressReporter {
 public:
  // `width` in columns; lines are written to `out` (standard error).
  ProgressReporter(FILE* out, int width);

  // Starts a bar; a bar still open is finished first.
  void Begin(const std::string& label);
  void SetLabel(const std::string& label);
  // Cheap when no redraw is due: one clock read and a comparison.
  void Update(int64_t received, int64_t expected);
  // Draws the final figures and ends the line.
  void End(int64_t received, int64_t expected);

  // Ends the bar's line, if one is showing, so that the next text starts
  // on a line of its own; the bar is redrawn by the next Update.
  void BreakLine();

  // Another writer (a body sent to the same terminal) left the cursor
  // inside a line: the next bar starts on a line of its own instead of
  // drawing over that text.
  void NoteLineLeftOpen();

  // The terminal's width, or 80.
  static int TerminalWidth(int fd);

 private:
  void Draw(const std::string& line);

  FILE* out_;
  int width_;
  std::unique_ptr<ProgressBar> bar_;
  size_t shown_ = 0;        // length of the line on screen
  bool line_open_ = false;  // the cursor stands at the end of a bar line
  bool foreign_line_open_ = false;  // ... or at the end of someone's text
};

// Prints "lwget: TEXT" and a line feed on standard error, breaking the
// progress bar's line first when there is one.
void PrintError(ProgressReporter* progress, const std::string& text);

}  // namespace lwget

#endif  // LOOMWIRE_TOOLS_LWGET_REPORTER_H_
