// Collects the children the agent starts without waiting for them (the
// browser opener, the file manager, the updater's successor), so that no
// zombie stays behind. One thread per process does it; the reaper owns and
// joins it, and the thread never waits longer than it takes to stop.
#pragma once

#include <sys/types.h>

#include <memory>

namespace nubrix::platform {

class ChildReaper {
 public:
  // The process's reaper; its thread starts with the first child and is
  // joined when the process ends normally.
  static ChildReaper& Get();

  ChildReaper();
  ~ChildReaper();
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  // Takes `pid`, a child of this process, and collects it once it ends.
  void Add(pid_t pid);
  // Children handed over and not collected yet.
  size_t Pending() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace nubrix::platform
