#pragma once

namespace tolvex::app {

// The whole process: a debug switch as the first argument runs that routine and exits; otherwise
// the desktop application runs. Returns the exit status. (entry.cpp)
int run_main(int argc, char** argv);

// Builds and runs the desktop application until it exits; returns the exit status. (startup.cpp)
int run_application(int argc, char** argv);

} // namespace tolvex::app
