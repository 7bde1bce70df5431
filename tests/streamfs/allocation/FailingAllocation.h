// Allocations that fail on demand: this test program replaces the global operator new, so that a
// test can make the n-th allocation of its own thread from now on throw std::bad_alloc, once, and
// walk every allocation of a call (n = 0, 1, 2, ... until none fails) to see that each failure
// gives back what the call took.
#pragma once

namespace testsupport {

// The calling thread's next `succeeding` allocations succeed, the one after them fails.
void FailAllocationAfter(long succeeding);
// Ends the arming of the calling thread; true when the armed failure happened.
bool DisarmAllocationFailure();

} // namespace testsupport
