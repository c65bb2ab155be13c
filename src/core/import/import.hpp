#pragma once
// The import's public face for the commands: sources, status, plans and decisions, the applies,
// the saved-servers merge and the mods (identification and copy).
#include "core/import/apply.hpp"
#include "core/import/mods.hpp"
#include "core/import/plans.hpp"
#include "core/import/servers.hpp"
#include "core/import/sources.hpp"
#include "core/import/status.hpp"
