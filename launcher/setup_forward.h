#pragma once
// In a setup build whose product build exists, replaces the process with the product
// executable; otherwise returns.
void psx_game_codegen_forward_if_built(int argc, char **argv);
