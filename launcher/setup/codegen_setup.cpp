// This game's constant description for the setup host.
#include "launcher/setup/setup_host.h"
#include "launcher/setup_forward.h"

// Supplies the constant names, paths and user texts that the three wrappers below hand to the
// shared setup host. The entries are matched to the structure's fields by position, and several
// neighbours are equal or alike strings, so a swapped pair would still compile.
const CodegenSetupConfig kCodegenConfig = {
    "Castavel",
    "CASTAVEL_PROJECT_ROOT",
    "CASTAVEL_BUILD_DIR",
    "CASTAVEL_FORCE_SETUP",
    "vantrel/vantrel_cli.py",
    "game.toml",
    "game.toml",
    // What the generator's generate command writes into the project.
    "generated/psx_bios_registry.cpp",
    "build-release",
    "psx-runtime",
    "Castavel",
    "Uses your legal disc with the local vantrel SDK to generate BIOS + game C, then cmake --build. The "
    "product lives under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local vantrel SDK to generate BIOS + game C, then quits and rebuilds via "
    "a helper. Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local vantrel SDK to generate BIOS + game C. Rebuild into build-release/, "
    "then relaunch this setup exe (it forwards to the product build).",
};

void psx_game_codegen_forward_if_built(int argc, char **argv) {
  vantrel_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

// Passes the launcher's configuration to the host together with the constant above, and returns
// the host's result unchanged. Adjacent literals in that constant join, so a comma lost between
// entries would shift the ones after it.
int psx_game_codegen_setup_apply(OrlixLauncherCConfig *cfg) { return vantrel_codegen_host_apply(cfg, &kCodegenConfig); }

void psx_game_codegen_relaunch_or_exit(const char *image_path) {
  vantrel_codegen_host_relaunch_or_exit(&kCodegenConfig, image_path);
}
