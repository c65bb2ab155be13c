#pragma once

namespace tolvex::app {

// The whole process: debug switches or the desktop application. Returns the exit status.
int run_main(int argc, char** argv);

} // namespace tolvex::app
