#pragma once
// The mod catalogue's public face for the other areas: the catalogue records and requests (the
// import's lookup by file hash among them), the installers with their dependency walk, the
// re-resolution the launch runs before a Fabric or Forge start (install_modrinth_projects), and
// the bodies of the catalogue commands and debug switches.
#include "core/catalogue/client.hpp"
#include "core/catalogue/install.hpp"
#include "core/catalogue/operations.hpp"
#include "core/catalogue/records.hpp"
