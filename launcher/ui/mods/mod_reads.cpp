// The mod provider's reads of the player's files (the preview's check of the mods' files, a chosen
// path looked at again) are the launcher's own: the provider is lent them before the mods pages or
// the mods' long work ask it anything that reads.
#include <memory>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_reads.h"
#include "launcher/ui/mods/mods_page.h"

namespace {

void provider_read_later(void *user_data, const char *kind, const char *what, void (*body)(void *arg),
                         void (*release)(void *arg), void *arg) {
  // The provider's argument lives as long as the read holds it, on whichever thread lets it go last.
  const std::shared_ptr<void> held(arg, [release](void *a) {
    if (release) release(a);
  });
  launcher_read_later(
      static_cast<LauncherModel *>(user_data), kind ? kind : "", what ? what : "",
      [held, body] {
        if (body) body(held.get());
      },
      // The provider takes the answer from the read's own record when it next draws.
      [held](LauncherModel *) {});
}

}  // namespace

void mod_reads_attach(LauncherModel *m) {
  const OrlixLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  if (!p || !p->set_reads) return;
  const OrlixLauncherCModReads reads{m, provider_read_later};
  p->set_reads(p->user_data, &reads);
}
