// Process entry: the debug switches run one routine without a window; otherwise the application.
#include "app/app.hpp"

int main(int argc, char** argv) { return tolvex::app::run_main(argc, argv); }
