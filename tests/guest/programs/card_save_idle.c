/* Saves once to the card in console port 1 (card_save.h) and then idles until the runtime is
 * stopped: a game that sits in its menu after the player saved, writing nothing more. */
#include "card_save.h"

int main(void) {
  card_save_setup();
  card_save_once();
  for (;;) {
  }
}
