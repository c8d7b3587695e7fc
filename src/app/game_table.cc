#include "app/game_table.h"

namespace nubrix::app {

game::Info* GameTable::Find(uint16_t pid) {
  auto it = games_.find(pid);
  return it == games_.end() ? nullptr : &it->second;
}

game::Info& GameTable::Put(game::Info info) {
  const uint16_t pid = info.Pid;
  return games_[pid] = std::move(info);
}

StateReport GameTable::Report(uint16_t pid) const {
  StateReport report;
  if (pid != 0) {
    if (auto it = games_.find(pid); it != games_.end()) report[pid] = it->second.State;
    return report;
  }
  for (const auto& [id, info] : games_) report[id] = info.State;
  return report;
}

bool GameTable::AnyRunning() const {
  for (const auto& [id, info] : games_) {
    if (info.State.state == game::kStateRunning) return true;
  }
  return false;
}

void SetState(game::Info& info, int state) { info.State = game::State{.state = state}; }

std::optional<game::LaunchRequest> LaunchSlot::Take(uint16_t pid) {
  if (!slot_ || slot_->Pid != pid) return std::nullopt;
  std::optional<game::LaunchRequest> out = std::move(slot_);
  slot_.reset();
  return out;
}

}  // namespace nubrix::app
