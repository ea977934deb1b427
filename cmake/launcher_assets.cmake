# The launcher's pictures and fonts beside each program that opens it: the pictures come from
# assets/img/, the fonts are linked from Debian's font packages (tools/install_deps.sh installs
# them). A font that is not installed is left out, and the launcher goes on without it.
set(PSX_LAUNCHER_FONTS
    "LatoLatin-Regular.ttf=/usr/share/fonts/truetype/lato/Lato-Regular.ttf"
    "NotoSansSymbols2-Regular.ttf=/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf"
    "NotoSansJP-Subset.ttf=/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf")

# psx_launcher_assets(TARGET DIR): TARGET gets DIR/assets/img and DIR/assets/fonts before it links.
function(psx_launcher_assets target dir)
  string(MAKE_C_IDENTIFIER "${target}" id)
  add_custom_target(launcher_assets_${id}
    COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/assets/img -DDST=${dir}/assets
            "-DFONTS=${PSX_LAUNCHER_FONTS}" -P ${PROJECT_SOURCE_DIR}/cmake/launcher_assets_copy.cmake
    VERBATIM)
  add_dependencies(${target} launcher_assets_${id})
endfunction()
