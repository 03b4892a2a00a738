#pragma once
// Interrupt, termination and hangup (the terminal or the session going away) as bytes in a
// pipe that the message loop watches, so that they end the program as "quit" or closing the
// window does: the reader disconnected and switched off, exit status 0. A hangup that the
// caller ignores (nohup) stays ignored.

namespace app {

// False when the pipe cannot be made.
bool InstallSignalPipe();
// The end to watch; readable when a signal came.
int SignalPipeFd();
// Reads what came, so that the descriptor is not readable until the next signal.
void DrainSignalPipe();

}  // namespace app
