/* The header alone, compiled as strict C11 and as C++ by the installed-library test. */
#include <zumq/zumq.h>

int zumq_header_check(void) { return ZUMQ_VERSION > 0 && ZUMQ_OUTPUT_RATE == 44100; }
