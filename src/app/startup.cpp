#include "app/app.hpp"

#include <cstdio>

namespace tolvex::app {

int run_application(int /*argc*/, char** /*argv*/) {
    std::fprintf(stderr, "Tolvex Launcher: the desktop window is not built yet\n");
    return 0;
}

} // namespace tolvex::app
