// The window's worker threads.
#include "gui/window_workers.h"

#include <QEventLoop>

#include <exception>

namespace varo::gui {

namespace {
std::size_t Index(WindowWork kind) { return static_cast<std::size_t>(kind); }
}  // namespace

WindowWorkers::WindowWorkers(QObject* parent) : QObject(parent) {}

// Threads of the kinds still unjoined are joined here, so a run that is still going blocks
// destruction until its work returns.
WindowWorkers::~WindowWorkers() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

bool WindowWorkers::Start(WindowWork kind, std::function<void()> work, Finished finished) {
  std::thread& slot = threads_[Index(kind)];
  // A slot stays joinable until the queued lambda joins it on the window's thread, so a second
  // Start of the same kind is refused until then.
  if (slot.joinable()) return false;
  slot = std::thread([this, kind, work = std::move(work), finished = std::move(finished)] {
    std::optional<std::string> error;
    try {
      work();
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "Unknown error";
    }
    // Queued to this object's thread. The worker exits right after posting, so the join below
    // waits only briefly, and it comes before `finished` and Ended.
    QMetaObject::invokeMethod(
        this,
        [this, kind, finished, error] {
          threads_[Index(kind)].join();
          if (finished) finished(error);
          emit Ended(static_cast<int>(kind));
        },
        Qt::QueuedConnection);
  });
  return true;
}

bool WindowWorkers::Running(WindowWork kind) const { return threads_[Index(kind)].joinable(); }

void WindowWorkers::Wait(WindowWork kind) {
  if (!Running(kind)) return;
  // A local event loop keeps serving the window thread's events. Without it, the worker's blocking
  // calls to this thread and its queued end could never run.
  QEventLoop loop;
  // Ended fires for every kind, so only the awaited kind quits the loop.
  connect(this, &WindowWorkers::Ended, &loop, [&loop, kind](int ended) {
    if (ended == static_cast<int>(kind)) loop.quit();
  });
  loop.exec();
}

}  // namespace varo::gui
