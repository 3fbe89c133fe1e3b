#pragma once
// How the idle threads of the OpenMP teams wait, by how busy the machine is.
//
// oneDNN's primitives and the library's own parallel loops run on OpenMP teams. Between two pieces
// of work a team's idle threads spin for a few milliseconds before they sleep, which keeps the
// runs of a quiet machine fast. On a machine busy with other work the spinning threads take the
// processors from the threads that still have work, and every barrier of a run waits for a thread
// the scheduler put aside: runs on several threads become tens or hundreds of times slower.
//
// The OpenMP runtime spins only briefly when its threads outnumber the processors. While the
// processors this process runs on are busy with other processes' work, a parked team of more
// threads than processors (all asleep) makes that so; once the machine is quiet again the team
// ends and idle threads spin again.

#include "inferium/core/export.hpp"

namespace inferium::host {

// Looks at the machine at most every tenth of a second: when other processes keep the
// processors of this process's affinity mask busy for more than a third of their time, idle team
// threads wait briefly from now on; when they keep them busy less than a tenth of it, the waits
// are long again. A device run calls it when it starts.
INFERIUM_API void adapt_team_waits();

// Whether idle team threads wait briefly now.
INFERIUM_API bool team_waits_short();

// Sets the waits to brief (true) or long (false) at once; the machine's load decides again at
// the next look.
INFERIUM_API void set_team_waits_short(bool short_waits);

}  // namespace inferium::host
