// The record every bus delivery carries.
#pragma once

#include <any>
#include <string>

namespace nubrix::event {

struct Event {
  // The payload: the type of its topic (event/topic.h), or nothing for a
  // signal.
  std::any Data;
  // Carried unchanged from publisher to receivers.
  std::any Extra;
  // Always the publishing client's name, whatever the caller put there.
  std::string SenderName;
};

}  // namespace nubrix::event
