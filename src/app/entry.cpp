#include "app/app.hpp"

namespace tolvex::app {

int run_main(int argc, char** argv) { return run_application(argc, argv); }

} // namespace tolvex::app
