#pragma once
// The package manager's manifest reader: one manifest.toml into a fully validated ModPackage.
#include "mods/package/package_manager.h"
