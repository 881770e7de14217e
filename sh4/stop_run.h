// StopRun: what a hook or an event throws to end the run normally. Like
// NonLocalReturn it is a plain record, so that no catch of std::exception on
// the way takes it for a fault; the reason points to a static text.
#pragma once

namespace vexil {

struct StopRun {
  const char* reason;
};

}  // namespace vexil
