// Least form of the setup-build forward: the setup host that knows where a product build lives
// is not built yet, so there is never anything to forward to.
#include "launcher/setup_forward.h"

void psx_game_codegen_forward_if_built(int, char **) {}
