#include "distribution/manager.h"

#include "log/log.h"

namespace nubrix::distribution {

Manager::Manager(std::stop_token ctx, WaitGroup& wg, event::Client client, Environment env)
    : client_(std::move(client)),
      env_(std::move(env)),
      start_wg_(wg),
      download_(NewDownloadWorker(env_)),
      remove_(NewRemoveWorker(env_)),
      update_(NewPatchWorker(env_)),
      requests_(MakeChan<event::Event>(kRequestQueueCapacity)),
      cancels_(MakeChan<event::Event>(kRequestQueueCapacity)),
      ctx_(ctx) {
  client_.Subscribe("$/request", requests_);
  client_.Subscribe("$/cancel-request", cancels_);
  start_wg_.Add(1);
  thread_ = std::jthread([this](std::stop_token own) {
    // Ends on the shared shutdown or when the component is destroyed.
    std::stop_source both;
    std::stop_callback a(ctx_, [&] { both.request_stop(); });
    std::stop_callback b(own, [&] { both.request_stop(); });
    Run(both.get_token());
  });
}

Manager::~Manager() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void Manager::Run(std::stop_token st) {
  Selector sel;
  sel.Add<event::Event>(cancels_, [&](event::Event ev) {
    if (const Subject* s = std::any_cast<Subject>(&ev.Data)) cancelTask(s->Pid);
  });
  sel.Add<event::Event>(requests_, [&](event::Event ev) { HandleRequest(ev, st); });
  while (sel.Wait(st)) {
  }
  // Shutdown: every task's context hangs below `st`, so they are ending.
  tasksWg.Wait();
  start_wg_.Done();
}

void Manager::HandleRequest(const event::Event& ev, std::stop_token st) {
  const Subject* s = std::any_cast<Subject>(&ev.Data);
  if (!s) return;  // not a request of ours
  const Subject subject = *s;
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
  auto cancel = std::make_shared<std::stop_source>();
  auto link = std::make_shared<std::stop_callback<std::function<void()>>>(
      st, std::function<void()>([cancel] { cancel->request_stop(); }));
  addTask(subject.Pid, Task{worker, cancel});
  event::Client client = client_;
  worker->execute(
      cancel->get_token(), tasksWg, subject,
      [client, subject](const Status& status) {
        client.PublishData("$/status", Notification{subject, status});
      },
      [this, client, subject, link](const Error& err) {
        removeTask(subject.Pid);
        if (err) {
          log::Error("Task done, error: %v", err);
          client.PublishData("$/fail", Fail{subject, err});
        } else {
          log::Info("Task done: %v", subject);
          client.PublishData("$/done", subject);
        }
      });
}

bool Manager::ExistsTask(uint16_t pid) {
  std::lock_guard lk(lock);
  return tasks.count(pid) > 0;
}

void Manager::addTask(uint16_t pid, Task task) {
  std::lock_guard lk(lock);
  tasks[pid] = std::move(task);
}

void Manager::removeTask(uint16_t pid) {
  std::lock_guard lk(lock);
  tasks.erase(pid);
}

void Manager::cancelTask(uint16_t pid) {
  std::shared_ptr<std::stop_source> cancel;
  {
    std::lock_guard lk(lock);
    auto it = tasks.find(pid);
    if (it == tasks.end()) return;
    cancel = it->second.cancel;
  }
  cancel->request_stop();
}

std::unique_ptr<Manager> NewManager(std::stop_token ctx, WaitGroup& wg, event::Client client,
                                    Environment env) {
  return std::make_unique<Manager>(ctx, wg, std::move(client), std::move(env));
}

}  // namespace nubrix::distribution
