#pragma once

namespace quarnix {

/// The program: banner, parameters, then display mode or the simulation.
/// Returns the exit status; a fatal condition returns its own status after
/// writing its message on standard error.
int RunMain(int argc, char** argv);

}  // namespace quarnix
