#include <thread>

#include "distribution/worker.h"

namespace nubrix::distribution {
namespace {

class UnavailableWorker : public Worker {
 public:
  explicit UnavailableWorker(std::string text) : text_(std::move(text)) {}
  void execute(std::stop_token, WaitGroup& wg, const Subject&, NotifyFn, DoneFn done) override {
    wg.Add(1);
    // Reported from a task of its own, like every other worker's end.
    std::thread([&wg, done = std::move(done), err = Error(text_)] {
      done(err);
      wg.Done();
    }).detach();
  }

 private:
  std::string text_;
};

}  // namespace

std::shared_ptr<Worker> NewUnavailableWorker(std::string text) {
  return std::make_shared<UnavailableWorker>(std::move(text));
}

}  // namespace nubrix::distribution
