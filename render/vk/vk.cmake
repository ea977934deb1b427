# Vulkan back end: Vulkan headers only (entry points come through SDL's loader), SDL2 for the
# window surface, and SPIR-V compiled from render/vk/shaders at build time and embedded.
find_package(Vulkan REQUIRED)
find_package(SDL2 REQUIRED)
find_program(PSX_GLSLC glslc REQUIRED)
target_link_libraries(psx_render PUBLIC Vulkan::Headers SDL2::SDL2)

set(psx_vk_shader_dir ${CMAKE_CURRENT_SOURCE_DIR}/vk/shaders)
set(psx_vk_spv_dir ${CMAKE_CURRENT_BINARY_DIR}/vk_spv)
set(psx_vk_spv_outputs)
foreach(shader geo.vert geo.frag tex.vert tex.frag blit.vert blit.frag pack.comp)
  set(out ${psx_vk_spv_dir}/${shader}.inc)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${psx_vk_spv_dir}
    COMMAND ${PSX_GLSLC} --target-env=vulkan1.1 -O -mfmt=num -o ${out} ${psx_vk_shader_dir}/${shader}
    DEPENDS ${psx_vk_shader_dir}/${shader} ${psx_vk_shader_dir}/exact_vert.glsl ${psx_vk_shader_dir}/exact_frag.glsl
    COMMENT "glslc ${shader}")
  list(APPEND psx_vk_spv_outputs ${out})
endforeach()
add_custom_target(psx_vk_shaders DEPENDS ${psx_vk_spv_outputs})
add_dependencies(psx_render psx_vk_shaders)
target_include_directories(psx_render PRIVATE ${psx_vk_spv_dir})
