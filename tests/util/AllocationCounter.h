#pragma once
// Access to the counting replacement of the global allocation functions that
// the test binary installs (tests/util/ListTest.cpp defines it).

namespace quarnix::test {

/// Number of allocations made through operator new since the start of the
/// test binary.
long AllocationCount();

}  // namespace quarnix::test
