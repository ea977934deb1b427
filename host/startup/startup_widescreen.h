#pragma once
// Hands game.toml's [widescreen] tables to the widescreen engine, the GTE, the OpenGL back end
// and the host's widescreen variables, in one fixed order, for every game (defaults included).
#include "config/game_config.h"

void handoff_widescreen(const VantrelV4::GameConfig &cfg);
