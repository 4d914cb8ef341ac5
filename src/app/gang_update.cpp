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

}  // namespace

// One port's session and its report, the worker's until it is joined.
struct GangUpdate::Port {
  bootloader::BootloaderSession session;
  std::thread thread;
  PortReport report;
};

GangUpdate::GangUpdate(LoaderUi& ui) : ui_(ui) {}

GangUpdate::~GangUpdate() {
  CancelAll();
  for (auto& p : ports_) {
    if (p->thread.joinable()) p->thread.join();
  }
}

void GangUpdate::CancelAll() { cancel_->Cancel(); }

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
    events_.clear();
  }
  ports_.clear();
  for (const auto& name : ports) {
    ports_.push_back(std::make_unique<Port>());
    ports_.back()->report.port = name;
  }
  states_.clear();
  for (const auto& name : ports) states_.push_back(PortState{name, 0, false, false});

  for (std::size_t i = 0; i < ports_.size(); ++i) {
    Port& p = *ports_[i];
    p.session.SetCancelToken(cancel_);
    p.session.SetMessageHook([this, i](const std::string& text) { Push({Event::Kind::kMessage, i, 0, text}); });
    p.session.SetProgressHook([this, i](double x) { Push({Event::Kind::kProgress, i, x, {}}); });
  }
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    Port& p = *ports_[i];
    bootloader::FirmwareJob own = job;
    own.portName = p.report.port;
    p.thread = std::thread([this, i, &p, own = std::move(own)] {
      std::string forced;
      if (device_reader_ && !cancel_->Cancelled()) {
        DeviceCheck check = device_reader_(own.portName);
        p.report.device = std::move(check.device);
        if (!check.refusal.empty()) {
          p.report.refused = true;
          p.report.error = check.refusal;
          Push({Event::Kind::kMessage, i, 0, check.refusal});
          Push({Event::Kind::kDone, i, 0, {}});
          return;
        }
        forced = std::move(check.forced);
        if (!forced.empty()) Push({Event::Kind::kMessage, i, 0, forced});
      }
      // A cancel before the session began leaves the port as it was.
      if (cancel_->Cancelled()) {
        p.report.error = kCancelledBeforeStart;
        Push({Event::Kind::kDone, i, 0, {}});
        return;
      }
      p.report.started = true;
      const auto start = Clock::now();
      try {
        const bootloader::SessionFacts facts = p.session.Transfer(own);
        p.report.session = facts;
        p.report.ok = facts.updated;
        p.report.report = facts.report;
        p.report.error = facts.error;
        p.report.blocks = facts.blocks;
        p.report.resends = facts.resends;
        p.report.port_opened = facts.port_opened;
      } catch (const std::exception& e) {
        // A hook's own failure: the port failed, the others go on.
        p.report.session.failure = bootloader::SessionFailure::kHangUp;
        p.report.session.port_opened = true;
        p.report.session.may_wait_in_bootloader = true;
        p.report.port_opened = true;
        p.report.error = p.report.session.error = e.what();
      }
      // The record keeps the override of a flash that then failed.
      if (!forced.empty() && !p.report.ok) p.report.error = forced + "; " + p.report.error;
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
          if (r.started && !r.ok && r.session.failure != bootloader::SessionFailure::kClosingReport)
            ui_.AddMessage(st.port + ": " + ErrorLine(r.error));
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
