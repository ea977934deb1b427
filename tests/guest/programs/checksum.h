/* The checksum program's work, kept free of anything guest-specific so that host tests can
 * compile it too and compute the result a correct CPU must leave in guest RAM. */
#ifndef PSX_GUEST_CHECKSUM_H
#define PSX_GUEST_CHECKSUM_H

#include <stdint.h>

#define CHECKSUM_TABLE_LEN 96

/* Fills the table from a linear congruential sequence, sorts it (insertion sort, unsigned),
 * then folds it into one word. Multiplies, shifts, unsigned compares, loads and stores and
 * data-dependent branches are all exercised. Returns 0xBAD00000 | i when the sort left
 * element i out of order. */
static inline uint32_t checksum_run(uint32_t *table) {
  uint32_t seed = 0x1234567u;
  for (int i = 0; i < CHECKSUM_TABLE_LEN; ++i) {
    seed = seed * 1103515245u + 12345u;
    table[i] = (seed >> 3) ^ (seed << 7);
  }
  for (int i = 1; i < CHECKSUM_TABLE_LEN; ++i) {
    uint32_t v = table[i];
    int j = i - 1;
    while (j >= 0 && table[j] > v) {
      table[j + 1] = table[j];
      --j;
    }
    table[j + 1] = v;
  }
  uint32_t sum = 0;
  for (int i = 0; i < CHECKSUM_TABLE_LEN; ++i) {
    if (i > 0 && table[i - 1] > table[i]) return 0xBAD00000u | (uint32_t)i;
    sum = (sum << 5 | sum >> 27) ^ (table[i] * (uint32_t)(i + 1));
    sum += (uint32_t)((int32_t)table[i] >> 9);
  }
  return sum;
}

#endif
