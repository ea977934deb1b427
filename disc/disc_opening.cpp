#include "disc/disc_opening.h"

namespace VantrelV4 {

DiscOpening open_disc(const std::filesystem::path &path) {
  DiscOpening d;
  d.resolution = resolve_disc_path(path, &d.sheet);
  const DiscPathResolution &r = d.resolution;
  if (r.cue_mounted) {
    d.layout = lay_out_cue_sheet(r.mounted, d.sheet);
  } else if (!r.fell_back_from_cue && path_has_extension_ci(r.mounted, ".cue")) {
    // The resolution read this sheet and found it unusable with nothing to fall back to.
    d.layout.kind = DiscImageKind::Cue;
    d.layout.image = r.mounted;
    d.layout.sheet = d.sheet;
    d.layout.problem = !r.message.empty() ? r.message : "The cue sheet could not be mounted.";
  } else {
    d.layout = lay_out_disc_image(r.mounted);
  }
  return d;
}

}  // namespace VantrelV4
