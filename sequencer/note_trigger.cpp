/*
 * The note passes leave the engine untouched, and findVoice answers voice 0 whatever the track and
 * count.
 */
#include "sequencer/note_trigger.h"

namespace zumq {

void releaseRetriggeredColumns(EngineState&, int) {}
void triggerRowNotes(EngineState&, int) {}
void releaseNoteOffs(EngineState&, int) {}
int32_t findVoice(const EngineState&, int, int) { return 0; }
void queueNote(EngineState&, int, int, int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t) {}
void startNote(EngineState&, int, int) {}

}  // namespace zumq
