// The transfers of a gang update: a session and a thread per port, their reports marshalled to the caller's thread.
#include "app/gang_update.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "serial/wording.h"

namespace varo {

namespace {

using Clock = std::chrono::steady_clock;

// How often the caller's thread lets the window handle input while no
// session has anything to report.
constexpr std::chrono::milliseconds kUiTick{100};
constexpr char kBlocksBegin[] = "Updating data...";
constexpr char kResendMessage[] = "repeat ";

int BlocksOf(std::size_t imageSize) {
  return static_cast<int>((imageSize + bootloader::kBlockData - 1) / bootloader::kBlockData);
}

}  // namespace

// One port's session and what its worker thread counts. The counters are the
// worker's until it is joined.
struct GangUpdate::Port {
  bootloader::BootloaderSession session;
  std::thread thread;
  PortReport report;
  bool in_blocks = false;
  int block_reports = 0;
  bool raised = false;  // the session ended with an exception (its history line is the run's to add)
};

GangUpdate::GangUpdate(LoaderUi& ui) : ui_(ui) {}

GangUpdate::~GangUpdate() {
  CancelAll();
  for (auto& p : ports_) {
    if (p->thread.joinable()) p->thread.join();
  }
}

void GangUpdate::CancelAll() {
  cancelled_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& p : ports_) p->session.RequestCancel();
}

void GangUpdate::ObeyCancel(bootloader::BootloaderSession& session) const {
  // A session clears its cancel request when it begins; one asked for before
  // that is asked for again at its first report.
  if (cancelled_.load() && !session.CancelRequested()) session.RequestCancel();
}

void GangUpdate::Push(Event event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  changed_.notify_one();
}

std::vector<PortReport> GangUpdate::Run(const std::vector<std::string>& ports, const bootloader::FirmwareJob& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ports_.clear();
    events_.clear();
    for (const auto& name : ports) {
      ports_.push_back(std::make_unique<Port>());
      ports_.back()->report.port = name;
    }
  }
  states_.clear();
  for (const auto& name : ports) states_.push_back(PortState{name, 0, false, false});

  for (std::size_t i = 0; i < ports_.size(); ++i) {
    Port& p = *ports_[i];
    p.session.SetMessageHook([this, i, &p](const std::string& text) {
      if (text == kBlocksBegin) p.in_blocks = true;
      if (text == kResendMessage) ++p.report.resends;
      Push({Event::Kind::kMessage, i, 0, text});
      ObeyCancel(p.session);
    });
    p.session.SetProgressHook([this, i, &p](double x) {
      if (p.in_blocks && x >= 0 && x <= 1) ++p.block_reports;
      Push({Event::Kind::kProgress, i, x, {}});
      ObeyCancel(p.session);
    });
  }
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    Port& p = *ports_[i];
    bootloader::FirmwareJob own = job;
    own.portName = p.report.port;
    p.thread = std::thread([this, i, &p, own = std::move(own)] {
      if (device_reader_ && !cancelled_.load()) p.report.device = device_reader_(own.portName);
      // A cancel before the session began leaves the port as it was.
      if (cancelled_.load()) {
        p.report.error = kCancelledBeforeStart;
        Push({Event::Kind::kDone, i, 0, {}});
        return;
      }
      p.report.started = true;
      p.report.port_opened = true;
      const auto start = Clock::now();
      try {
        const bootloader::SessionOutcome outcome = p.session.SendFirmware(own);
        p.report.ok = outcome.updated;
        p.report.report = outcome.report;
        if (!outcome.updated) p.report.error = bootloader::kUpdateInterrupted;
        p.report.blocks = BlocksOf(own.image.size());
      } catch (const std::exception& e) {
        if (dynamic_cast<const bootloader::EPortOpen*>(&e) != nullptr) p.report.port_opened = false;
        p.raised = true;
        p.report.error = e.what();
        // Each acknowledged block reported its progress; the session's last
        // report (1, however it ends) is none of them.
        p.report.blocks = std::min(BlocksOf(own.image.size()), std::max(0, p.block_reports - 1));
      }
      p.report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      Push({Event::Kind::kDone, i, 0, {}});
    });
  }

  std::size_t running = ports_.size();
  std::unique_lock<std::mutex> lock(mutex_);
  while (running > 0 || !events_.empty()) {
    if (events_.empty()) changed_.wait_for(lock, kUiTick);
    std::deque<Event> batch;
    batch.swap(events_);
    lock.unlock();
    bool progressed = false;
    for (const auto& ev : batch) {
      PortState& st = states_[ev.index];
      switch (ev.kind) {
        case Event::Kind::kMessage:
          ui_.AddMessage(st.port + ": " + ev.text);
          break;
        case Event::Kind::kProgress:
          st.progress = ev.value;
          progressed = true;
          break;
        case Event::Kind::kDone: {
          --running;
          ports_[ev.index]->thread.join();
          const PortReport& r = ports_[ev.index]->report;
          st.finished = true;
          st.ok = r.ok;
          progressed = true;
          // A device's own "update fail." is already in its lines.
          if (ports_[ev.index]->raised) ui_.AddMessage(st.port + ": " + ErrorLine(r.error));
          if (!r.started) ui_.AddMessage(st.port + ": not started: " + r.error);
          break;
        }
      }
    }
    if (progressed) {
      ui_.SetProgress(OverallProgress());
      if (states_hook_) states_hook_(states_);
    }
    ui_.ProcessMessages();
    lock.lock();
  }
  lock.unlock();

  std::vector<PortReport> reports;
  for (const auto& p : ports_) reports.push_back(p->report);
  return reports;
}

double GangUpdate::OverallProgress() const {
  // While any port waits for its loader the window shows the running bar and
  // the power hint; otherwise the mean of the fractions.
  double sum = 0;
  for (const auto& st : states_) {
    if (!st.finished && st.progress > 1) return st.progress;
    sum += st.finished ? 1.0 : std::max(0.0, st.progress);
  }
  return states_.empty() ? 1.0 : sum / static_cast<double>(states_.size());
}

}  // namespace varo
