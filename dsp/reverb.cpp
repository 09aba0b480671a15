#include "dsp/reverb.h"

#include "dsp/master_bus.h"

namespace zumq {

void resetReverb(Reverb&) {}
void resetAllpasses(Reverb&) {}
void processReverb(Reverb&, MasterBus&) {}

}  // namespace zumq
