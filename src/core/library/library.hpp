#pragma once
// The mod library's public face for the other areas (catalogue, launch, import, commands): the
// scope folders, the metadata file and selected loader, the listing, the companion mod and the
// quick file operations.
#include "core/library/companion.hpp"
#include "core/library/listing.hpp"
#include "core/library/metadata.hpp"
#include "core/library/mod_folders.hpp"
#include "core/library/operations.hpp"
#include "core/library/text.hpp"
