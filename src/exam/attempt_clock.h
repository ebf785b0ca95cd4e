// The attempt clock: when an attempt's own time runs out.
#pragma once

#include <string>

// The deadline as an SQL expression over an attempt row aliased p joined to
// its exam row aliased u: the start plus the exam's duration in minutes.
inline std::string attemptDeadline() { return "(p.started_at + u.durasi * INTERVAL '1 minute')"; }
