// A C heap that refuses allocations on demand, for the tests of what the
// library does when the C heap runs dry. A test executable that links
// failing_heap.cpp with -Wl,--wrap=malloc,--wrap=free (cmake: zk_failing_heap)
// sends every malloc and free of the code linked into it through here; the
// C++ runtime's own allocations (operator new) are not affected.
#pragma once

namespace failing_heap {

// Starts counting the mallocs: the n-th (1 = the next one) returns null, or
// with `onward` every one from the n-th on; with n = 0 none does. Blocks
// handed out are tracked.
void arm(long failAt, bool onward = false);
// Stops counting and refusing.
void disarm();
// Since the last arm(): mallocs asked for, mallocs refused, and blocks handed
// out and not yet freed (through free).
long seen();
long refused();
long outstanding();

}  // namespace failing_heap
