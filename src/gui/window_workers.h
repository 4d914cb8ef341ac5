#pragma once
// The main window's worker threads: an update, a detection, Set Serial's run
// and the record's start-up question each run on a thread of their own, one of
// each kind at a time. Nothing a run raises leaves its thread: the error comes
// back to the window's thread with the end of the run.
#include <QObject>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace varo::gui {

enum class WindowWork { kUpdate, kDetection, kSerial, kRecordStart };

class WindowWorkers : public QObject {
  Q_OBJECT
 public:
  // On the window's thread once the run's thread is joined; its error, if any.
  using Finished = std::function<void(const std::optional<std::string>& error)>;

  explicit WindowWorkers(QObject* parent = nullptr);
  // Joins what is still running; the window has let its runs end before.
  ~WindowWorkers() override;

  // Starts `work` unless a run of that kind is on; false then.
  bool Start(WindowWork kind, std::function<void()> work, Finished finished);
  // From the start until its `finished` has been called.
  bool Running(WindowWork kind) const;
  // Serves this thread's events (a run's boxes and dialog among them) until
  // the run of that kind has ended; at once when none is on.
  void Wait(WindowWork kind);

 signals:
  void Ended(int kind);

 private:
  static constexpr std::size_t kKinds = 4;
  std::array<std::thread, kKinds> threads_;
};

}  // namespace varo::gui
