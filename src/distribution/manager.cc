#include "distribution/manager.h"

#include <atomic>
#include <new>

#include "log/log.h"
#include "base/heap.h"
#include "platform/fs/io_priority.h"

namespace nubrix::distribution {

Manager::Manager(std::stop_token ctx, WaitGroup& wg, event::Client client, Environment env)
    : client_(std::move(client)),
      env_(std::move(env)),
      start_wg_(wg),
      download_(NewDownloadWorker(env_)),
      remove_(NewRemoveWorker(env_)),
      update_(NewPatchWorker(env_)),
      requests_(kRequestQueueCapacity),
      cancels_(kRequestQueueCapacity),
      ctx_(ctx) {
  client_.Subscribe(topics::distribution::kRequest, requests_);
  client_.Subscribe(topics::distribution::kCancelRequest, cancels_);
  start_wg_.Add(1);
  thread_ = std::jthread([this](std::stop_token own) {
    // Ends on the shared shutdown or when the component is destroyed.
    LinkedStopSource both(ctx_, own);
    Run(both.get_token());
  });
}

Manager::~Manager() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void Manager::Run(std::stop_token st) {
  Selector sel;
  cancels_.AddTo(sel, [&](event::Received<Subject> ev) { cancelTask(ev.Data.Pid); });
  requests_.AddTo(sel, [&](event::Received<Subject> ev) { HandleRequest(ev.Data, st); });
  while (sel.Wait(st)) {
    reapFinished();
  }
  // Shutdown: every task's context hangs below `st`, so they are ending;
  // their threads are joined before the manager reports itself done.
  tasks_wg_.Wait();
  for (;;) {
    std::vector<std::jthread> left;
    {
      std::lock_guard lk(lock_);
      left = std::move(finished_);
      finished_.clear();
      for (auto& [pid, task] : tasks_) {
        if (task.thread.joinable()) left.push_back(std::move(task.thread));
      }
      tasks_.clear();
    }
    if (left.empty()) break;
    for (std::jthread& t : left) t.join();
  }
  start_wg_.Done();
}

void Manager::reapFinished() {
  std::vector<std::jthread> done;
  {
    std::lock_guard lk(lock_);
    done = std::move(finished_);
    finished_.clear();
  }
  // They have reported their end; what is left of them is a few lines.
  for (std::jthread& t : done) t.join();
}

void Manager::HandleRequest(const Subject& subject, std::stop_token st) {
  if (ExistsTask(subject.Pid)) return;
  std::shared_ptr<Worker> worker;
  switch (subject.Action) {
    case ActionDownload:
    case ActionCheck:
      worker = download_;
      break;
    case ActionRemove:
      worker = remove_;
      break;
    case ActionUpdate:
      worker = update_;
      break;
    default:
      return;  // unknown actions are ignored
  }
  auto cancel = std::make_shared<LinkedStopSource>(st);
  event::Client client = client_;
  NotifyFn notify = [client, subject](const Status& status) {
    client.Publish(topics::distribution::kStatus, Notification{subject, status});
  };
  auto reported = std::make_shared<std::atomic<bool>>(false);
  DoneFn done = [this, client, subject, reported](const Error& err) {
    if (reported->exchange(true)) return;  // once per task
    removeTask(subject.Pid);
    if (err) {
      log::Error("Task done, error: %v", err);
      client.Publish(topics::distribution::kFail, Fail{subject, err});
    } else {
      log::Info("Task done: %v", subject);
      client.Publish(topics::distribution::kDone, subject);
    }
  };
  tasks_wg_.Add(1);
  // The record is complete before the task can report its end: removeTask
  // waits for `lock_`.
  std::lock_guard lk(lock_);
  Task& task = tasks_[subject.Pid];
  task.worker = worker;
  task.cancel = cancel;
  task.thread = std::jthread([this, worker, cancel, subject, notify, done] {
    // Before the worker starts its pipeline threads, which all enter it
    // too: a game being played reads its files first.
    if (Error err = platform::EnterBackgroundIo()) log::Debug("Fail lower I/O priority: %v", err);
    try {
      worker->execute(cancel->get_token(), subject, notify, done);
    } catch (const std::bad_alloc&) {
      // A task that runs out of memory ends; the agent goes on.
      done(Error("out of memory"));
    }
    // The task's threads are gone; what they freed stays with the process
    // unless it is handed back.
    ReturnFreeHeap();
    tasks_wg_.Done();
  });
}

bool Manager::ExistsTask(uint16_t pid) {
  std::lock_guard lk(lock_);
  return tasks_.count(pid) > 0;
}

void Manager::removeTask(uint16_t pid) {
  std::lock_guard lk(lock_);
  auto it = tasks_.find(pid);
  if (it == tasks_.end()) return;
  // Called on the task's own thread: it cannot join itself, so the manager
  // task does that later.
  if (it->second.thread.joinable()) finished_.push_back(std::move(it->second.thread));
  tasks_.erase(it);
}

void Manager::cancelTask(uint16_t pid) {
  std::shared_ptr<LinkedStopSource> cancel;
  {
    std::lock_guard lk(lock_);
    auto it = tasks_.find(pid);
    if (it == tasks_.end()) return;
    cancel = it->second.cancel;
  }
  cancel->request_stop();
}

std::unique_ptr<Manager> NewManager(std::stop_token ctx, WaitGroup& wg, event::Client client,
                                    Environment env) {
  return std::make_unique<Manager>(ctx, wg, std::move(client), std::move(env));
}

}  // namespace nubrix::distribution
