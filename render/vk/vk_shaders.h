#pragma once
// The back end's own SPIR-V modules, embedded at build time.
#include <cstddef>
#include <cstdint>

struct vk_spirv {
  const uint32_t *code;
  size_t size;  // bytes
};

extern const vk_spirv spv_geo_vert, spv_geo_frag, spv_geo_tex_vert, spv_geo_tex_frag, spv_blit_vert, spv_blit_frag,
    spv_pack_comp;
