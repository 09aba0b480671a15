#pragma once
// The engine record behind a song handle of the C interface, for the web player's own calls
// (web/web_controls.cpp), which do what the console player's keys do.

#include "web/zumq_subset.h"

#include "engine/engine_state.h"

zumq::EngineState& songEngine(zumq_song* song);
