/* Sorts a table and returns its checksum; crt0 publishes it at GUEST_RESULT_ADDR. */
#include "../guest_rt.h"
#include "checksum.h"

static uint32_t table[CHECKSUM_TABLE_LEN];

int main(void) { return (int)checksum_run(table); }
