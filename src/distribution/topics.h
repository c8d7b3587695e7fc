// The topics of the distribution manager (bus client `distribution`).
#pragma once

#include "distribution/subject.h"
#include "event/topic.h"

namespace nubrix::topics::distribution {

using nubrix::distribution::Fail;
using nubrix::distribution::Notification;
using nubrix::distribution::Subject;

// Subscribed: start a task for the Subject.
inline constexpr event::Topic<Subject> kRequest{"distribution/request"};
// Subscribed: cancel the task of the Subject's Pid (its other fields are not read).
inline constexpr event::Topic<Subject> kCancelRequest{"distribution/cancel-request"};

// Published: progress of a running task.
inline constexpr event::Topic<Notification> kStatus{"distribution/status"};
// Published: the task of this Subject ended without error.
inline constexpr event::Topic<Subject> kDone{"distribution/done"};
// Published: the task ended with an error (a CancelError when cancelled).
inline constexpr event::Topic<Fail> kFail{"distribution/fail"};

}  // namespace nubrix::topics::distribution
