/* Saves once to the card in console port 1 (card_save.h) and ends: the game's program returns,
 * so the runtime exits as it does when a player quits after saving. */
#include "card_save.h"

const int guest_return_at_end = 1;

int main(void) {
  card_save_setup();
  return card_save_once() ? 0 : 1;
}
