# The system's Dear ImGui, through pkg-config. The launcher's navigation reads Dear ImGui's
# internals (imgui_internal.h: the popup stack, the navigation inputs, the text field being typed
# in), which change from one release to the next without a word: a build against another release
# would fail in unrelated-looking places, or build and misbehave. So the configure stops unless it
# finds the release the launcher is written for, and says which it found.
set(PSX_IMGUI_VERSION_NEEDED 1.86)

# Finds imgui (the imported target PkgConfig::PSX_MENU_IMGUI) and checks its version.
macro(psx_find_imgui)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PSX_MENU_IMGUI REQUIRED IMPORTED_TARGET imgui)
  if(NOT PSX_MENU_IMGUI_VERSION VERSION_EQUAL PSX_IMGUI_VERSION_NEEDED)
    message(FATAL_ERROR "Dear ImGui ${PSX_MENU_IMGUI_VERSION} found (pkg-config imgui, in ${PSX_MENU_IMGUI_PREFIX}): "
                        "the launcher reads the internals of Dear ImGui ${PSX_IMGUI_VERSION_NEEDED} and is built "
                        "with that release only (Debian 12's libimgui-dev)")
  endif()
endmacro()
