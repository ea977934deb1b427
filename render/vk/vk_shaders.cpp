/*
 * Embeds seven compiled shader modules as word arrays private to this unit and publishes each as a
 * vk_spirv, whose size is in bytes, as Vulkan's codeSize expects.
 */
#include "render/vk/vk_shaders.h"

// SPIR-V made by glslc from render/vk/shaders when the program is built.
static const uint32_t k_geo_vert[] = {
#include "geo.vert.inc"
};
static const uint32_t k_geo_frag[] = {
#include "geo.frag.inc"
};
static const uint32_t k_tex_vert[] = {
#include "tex.vert.inc"
};
static const uint32_t k_tex_frag[] = {
#include "tex.frag.inc"
};
static const uint32_t k_blit_vert[] = {
#include "blit.vert.inc"
};
static const uint32_t k_blit_frag[] = {
#include "blit.frag.inc"
};
static const uint32_t k_pack_comp[] = {
#include "pack.comp.inc"
};

// The header's extern declarations give these constants external linkage; without that include,
// const would keep them local to this unit.
const vk_spirv spv_geo_vert = {k_geo_vert, sizeof k_geo_vert};
const vk_spirv spv_geo_frag = {k_geo_frag, sizeof k_geo_frag};
const vk_spirv spv_geo_tex_vert = {k_tex_vert, sizeof k_tex_vert};
const vk_spirv spv_geo_tex_frag = {k_tex_frag, sizeof k_tex_frag};
const vk_spirv spv_blit_vert = {k_blit_vert, sizeof k_blit_vert};
const vk_spirv spv_blit_frag = {k_blit_frag, sizeof k_blit_frag};
const vk_spirv spv_pack_comp = {k_pack_comp, sizeof k_pack_comp};
