// Boxes and dialogs of the window program written to a stream, answered with
// their defaults.
#include "gui/headless_prompts.h"

#include <QGuiApplication>

#include <ostream>

namespace varo::gui {

namespace {

// Gives the word printed after "answered"; the empty string is returned only for a value outside
// the four listed answers.
const char* AnswerWord(BoxAnswer a) {
  switch (a) {
    case BoxAnswer::kOk: return "OK";
    case BoxAnswer::kYes: return "Yes";
    case BoxAnswer::kNo: return "No";
    case BoxAnswer::kCancel: return "Cancel";
  }
  return "";
}

// The boxes break lines with CR LF (or a lone CR); a terminal wants LF.
std::string Lines(const std::string& text) {
  // Example: "a\r\nb\rc" becomes "a\nb\nc\n". The CR of the CR LF pair turns into one LF because i
  // steps over the LF that follows it, the lone CR becomes LF, and a final LF is added.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  // Empty text still yields "\n", so the caption line is always followed by at least one more
  // line.
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

// Prefix put before every line this file writes to the stream.
constexpr char kProgram[] = "Loader: ";

}  // namespace

bool NobodyCanSeeWindows() {
  const QString platform = QGuiApplication::platformName();
  // Only these two platform names count; any other platform, including an unknown one, is treated
  // as able to show windows.
  return platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal");
}

// The icon is ignored. The answer comes from DefaultAnswer for the button set and is worked out
// before anything is printed.
BoxAnswer HeadlessPrompts::ShowBox(const std::string& text, const std::string& caption, BoxIcon,
                                   BoxButtons buttons) {
  const BoxAnswer answer = DefaultAnswer(buttons);
  out_ << kProgram << caption << ":\n" << Lines(text);
  // A box with only an OK button has one possible answer, so no "answered" line is written for it.
  if (buttons != BoxButtons::kOk) out_ << kProgram << "no display: answered " << AnswerWord(answer) << "\n";
  out_.flush();
  return answer;
}

// An empty QString is returned, which is how a cancelled file dialog reports its result.
QString HeadlessPrompts::OpenPackageFile(const QString&) {
  out_ << kProgram << "no display: no package file chosen" << std::endl;
  return {};
}

QString HeadlessPrompts::SaveTraceFile(const QString&) {
  out_ << kProgram << "no display: no trace file chosen" << std::endl;
  return {};
}

QString HeadlessPrompts::SaveCsvFile(const QString&) {
  out_ << kProgram << "no display: no CSV file chosen (varo record --csv exports the record)" << std::endl;
  return {};
}

bool HeadlessSerialDialog::doExecute(device::TDieselTerminalCOMSearch*, const std::string& aFile,
                                     const std::string&, const std::string&, int& aNewSer, std::string&,
                                     std::string& aNewHEX, bool) {
  // The HEX string is emptied and aNewSer is left as it came in, only printed. The false result
  // means nothing is to be written.
  aNewHEX.clear();
  // Its Write button starts disabled: closing is all it can do unseen.
  out_ << kProgram << "no display: the serial-number dialog is closed without writing (proposed "
       << aNewSer << (aFile.empty() ? std::string() : ", log " + aFile)
       << "); varo serial --next writes numbers without a window" << std::endl;
  return false;
}

// Each history line is written on its own line with the same prefix.
void HeadlessPrompts::HistoryLine(const QString& line) { out_ << kProgram << line.toStdString() << std::endl; }

}  // namespace varo::gui
