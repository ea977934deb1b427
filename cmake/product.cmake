# Product build: the program linked with a BIOS backend registry made by the stand-in generator
# (vantrel/vantrel_cli.py), whose backends run guest code through the interpreter. The setup
# build (psx-runtime) keeps the empty registry of core/.
#   PSX_PRODUCT_BIOS           BIOS images (a ;-list); the registry is generated at build time
#                              into ${CMAKE_BINARY_DIR}/generated/
#   PSX_PRODUCT_GENERATED_DIR  or: a folder already filled by "vantrel_cli.py generate"
#                              (used by "vantrel_cli.py rebuild")
#   PSX_PRODUCT_EXE_NAME       file name of the product executable
# The product is built into ${CMAKE_BINARY_DIR}/product/, a folder of its own: the player's
# settings, cards, states and mods are kept beside the executable, and the build folder's root
# holds the object folders of the libraries (mods/ among them).
set(PSX_PRODUCT_BIOS "" CACHE STRING "BIOS image paths (;-list) to build psx-runtime-product for")
set(PSX_PRODUCT_GENERATED_DIR "" CACHE PATH "Folder holding generated product sources")
set(PSX_PRODUCT_EXE_NAME "psx-runtime-product" CACHE STRING "Product executable file name")

set(psx_product_registry "")
if(PSX_PRODUCT_BIOS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(psx_product_bios_args)
  set(psx_product_bios_files)
  foreach(bios IN LISTS PSX_PRODUCT_BIOS)
    get_filename_component(bios_abs "${bios}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
    list(APPEND psx_product_bios_args --bios "${bios_abs}")
    list(APPEND psx_product_bios_files "${bios_abs}")
  endforeach()
  set(psx_product_registry ${CMAKE_BINARY_DIR}/generated/psx_bios_registry.cpp)
  add_custom_command(
    OUTPUT ${psx_product_registry}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/vantrel/vantrel_cli.py generate
            --project-root ${CMAKE_BINARY_DIR} ${psx_product_bios_args}
    DEPENDS ${psx_product_bios_files} ${PROJECT_SOURCE_DIR}/vantrel/vantrel_cli.py
    COMMENT "Generating the BIOS backend registry" VERBATIM)
elseif(PSX_PRODUCT_GENERATED_DIR)
  set(psx_product_registry ${PSX_PRODUCT_GENERATED_DIR}/psx_bios_registry.cpp)
  if(NOT EXISTS ${psx_product_registry})
    message(FATAL_ERROR "PSX_PRODUCT_GENERATED_DIR: ${psx_product_registry} does not exist "
                        "(run vantrel/vantrel_cli.py generate first)")
  endif()
endif()

if(psx_product_registry)
  set(psx_product_dir ${CMAKE_BINARY_DIR}/product)
  add_executable(psx-runtime-product host/main.cpp ${psx_product_registry})
  psx_link_all_folders(psx-runtime-product)
  set_target_properties(psx-runtime-product PROPERTIES OUTPUT_NAME ${PSX_PRODUCT_EXE_NAME}
                        RUNTIME_OUTPUT_DIRECTORY ${psx_product_dir})
  configure_file(${PROJECT_SOURCE_DIR}/assets/vantrel.png ${psx_product_dir}/assets/vantrel.png COPYONLY)
  psx_launcher_assets(psx-runtime-product ${psx_product_dir})
endif()

# Demo build: the program linked with a registry for the project's own demo boot ROM (a guest
# program of tests/guest/programs that draws a moving picture and answers the pad), so that a
# fresh machine sees the runtime working before the user has a BIOS or a disc (tools/run.sh with
# no arguments). Built whenever the guest cross compiler is there, with or without the tests.
find_program(PSX_MIPS_GCC mipsel-linux-gnu-gcc)
if(PSX_MIPS_GCC)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(psx_demo_dir ${CMAKE_BINARY_DIR}/demo)
  set(psx_demo_src ${PROJECT_SOURCE_DIR}/tests/guest)
  file(GLOB psx_demo_headers CONFIGURE_DEPENDS ${psx_demo_src}/*.h ${psx_demo_src}/programs/*.h)
  add_custom_command(
    OUTPUT ${psx_demo_dir}/demo.rom
    COMMAND ${CMAKE_COMMAND} -E make_directory ${psx_demo_dir}
    COMMAND ${PSX_MIPS_GCC} -march=r3000 -mno-abicalls -fno-pic -G0 -nostdlib -O2 -msoft-float
            -ffreestanding -fno-builtin -fno-tree-loop-distribute-patterns -Wall -Wextra -static -no-pie
            -Wl,--build-id=none -T ${psx_demo_src}/link.ld -I ${psx_demo_src}
            -o ${psx_demo_dir}/demo.elf ${psx_demo_src}/crt0.S ${psx_demo_src}/programs/demo.c
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/psxexe.py ${psx_demo_dir}/demo.elf
            ${psx_demo_dir}/demo.exe
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/mkbootrom.py --exception-handler
            --bios-call-stubs ${psx_demo_dir}/demo.exe ${psx_demo_dir}/demo.rom
    DEPENDS ${psx_demo_src}/crt0.S ${psx_demo_src}/programs/demo.c ${psx_demo_src}/link.ld
            ${psx_demo_headers} ${PROJECT_SOURCE_DIR}/tools/psxexe.py ${PROJECT_SOURCE_DIR}/tools/mkbootrom.py
    COMMENT "Demo boot ROM demo.rom" VERBATIM)
  add_custom_command(
    OUTPUT ${psx_demo_dir}/generated/psx_bios_registry.cpp
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/vantrel/vantrel_cli.py generate
            --project-root ${psx_demo_dir} --bios ${psx_demo_dir}/demo.rom
    DEPENDS ${psx_demo_dir}/demo.rom ${PROJECT_SOURCE_DIR}/vantrel/vantrel_cli.py
    COMMENT "Generating the BIOS backend registry of the demo" VERBATIM)
  add_executable(psx-runtime-demo host/main.cpp ${psx_demo_dir}/generated/psx_bios_registry.cpp)
  psx_link_all_folders(psx-runtime-demo)
  set_target_properties(psx-runtime-demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${psx_demo_dir})
  # The demo's boot ROM is the demo itself: started without --bios, the program runs the one
  # beside it rather than asking for a BIOS dump and a disc.
  # It goes by its own name in the launcher and the window: it has no game.toml to name it.
  target_compile_definitions(psx-runtime-demo PRIVATE PSX_DEMO_BOOT_ROM="demo.rom" PSX_DEMO_NAME="psx-runtime demo")
  configure_file(${PROJECT_SOURCE_DIR}/assets/vantrel.png ${psx_demo_dir}/assets/vantrel.png COPYONLY)
  psx_launcher_assets(psx-runtime-demo ${psx_demo_dir})
  # The launcher tests start the demo as tools/run.sh does.
  if(TARGET test_launcher)
    add_dependencies(test_launcher psx-runtime-demo psx-runtime)
  endif()
  if(TARGET bench_demo_realtime)
    target_compile_definitions(bench_demo_realtime PRIVATE PSX_DEMO_EXE="${psx_demo_dir}/psx-runtime-demo")
    add_dependencies(bench_demo_realtime psx-runtime-demo)
  endif()
else()
  message(STATUS "mipsel-linux-gnu-gcc not found: the demo (psx-runtime-demo) is not built "
                 "(install gcc-mipsel-linux-gnu)")
endif()

# Test product: the program linked with a registry generated for the guest test boot ROMs, so
# that tests can start it as a user would (tests/host, tests/debug). The *_exit.rom files are
# guest ROMs that end with a return to PC 0 instead of their final spin loop; the other ROMs are
# registered as built.
if(PSX_BUILD_TESTS AND TARGET psx_guest_programs)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(psx_testproduct_dir ${CMAKE_BINARY_DIR}/testproduct)
  set(psx_guest_rom_dir ${CMAKE_BINARY_DIR}/tests/guest)
  # pad_wait_exit.rom returns once the guest saw a button, disc_probe_exit.rom and
  # disc_probe_far_exit.rom once they printed what the disc held (tests/host, tests/launcher).
  set(psx_testproduct_exit_roms)
  foreach(prog IN ITEMS checksum pad_wait disc_probe disc_probe_far)
    add_custom_command(
      OUTPUT ${psx_testproduct_dir}/${prog}_exit.rom
      COMMAND ${CMAKE_COMMAND} -E make_directory ${psx_testproduct_dir}
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/rom_return_to_zero.py
              ${psx_guest_rom_dir}/${prog}.rom ${psx_testproduct_dir}/${prog}_exit.rom
      DEPENDS psx_guest_programs ${psx_guest_rom_dir}/${prog}.rom ${PROJECT_SOURCE_DIR}/tools/rom_return_to_zero.py
      COMMENT "Guest ROM ${prog}_exit.rom" VERBATIM)
    list(APPEND psx_testproduct_exit_roms ${psx_testproduct_dir}/${prog}_exit.rom)
  endforeach()
  # zeros.rom: 512 KiB of zero bytes, a machine with no program at all (tests/debug).
  add_custom_command(
    OUTPUT ${psx_testproduct_dir}/zeros.rom
    COMMAND ${CMAKE_COMMAND} -E make_directory ${psx_testproduct_dir}
    COMMAND Python3::Interpreter -c "import sys; open(sys.argv[1], 'wb').write(bytes(524288))"
            ${psx_testproduct_dir}/zeros.rom
    COMMENT "Guest ROM zeros.rom" VERBATIM)
  # zeros_loop.rom: the same, but its last two words jump back to the reset vector (j 0xBFC00000;
  # nop): straight-line code that never ends (tests/debug).
  add_custom_command(
    OUTPUT ${psx_testproduct_dir}/zeros_loop.rom
    COMMAND ${CMAKE_COMMAND} -E make_directory ${psx_testproduct_dir}
    COMMAND Python3::Interpreter -c
            "import sys; open(sys.argv[1], 'wb').write(bytes(524280) + (0x0BF00000).to_bytes(4, 'little') + bytes(4))"
            ${psx_testproduct_dir}/zeros_loop.rom
    COMMENT "Guest ROM zeros_loop.rom" VERBATIM)
  set(psx_testproduct_roms checksum.rom vblank.rom pad_watch.rom draw_show.rom printf.rom overlay_call.rom overlay_jump.rom
                           overlay_trap.rom overlay_wait.rom overlay_recurse.rom vsync_wait.rom nullcall.rom wildjump.rom nullcall_irq.rom mainreturn.rom
                           unstarted_thread.rom crash_tailcall.rom crash_overrun.rom crash_recursion.rom irq_hang.rom
                           thread_return.rom oddjump_loop.rom break_bev_loop.rom exc_rules.rom demo.rom cd_irq.rom
                           card_rw.rom card_save.rom card_save_loop.rom card_save_idle.rom sound_disc.rom sound_ramp.rom sound_ramp_slow.rom thread_tailcall.rom
                           thread_leaf_tailcall.rom runaway_break.rom runaway_lw.rom runaway_oddjump.rom mended_waits.rom
                           unhandled_break.rom unhandled_oddjump.rom
                           card_save_both_loop.rom
                           done_then_spin.rom tty_flood.rom disc_watch.rom)
  set(psx_testproduct_bios_args --bios ${psx_testproduct_dir}/checksum_exit.rom
                                --bios ${psx_testproduct_dir}/pad_wait_exit.rom
                                --bios ${psx_testproduct_dir}/zeros.rom
                                --bios ${psx_testproduct_dir}/zeros_loop.rom
                                --bios ${psx_testproduct_dir}/disc_probe_exit.rom
                                --bios ${psx_testproduct_dir}/disc_probe_far_exit.rom)
  set(psx_testproduct_rom_files)
  foreach(rom IN LISTS psx_testproduct_roms)
    list(APPEND psx_testproduct_bios_args --bios ${psx_guest_rom_dir}/${rom})
    list(APPEND psx_testproduct_rom_files ${psx_guest_rom_dir}/${rom})
  endforeach()
  add_custom_command(
    OUTPUT ${psx_testproduct_dir}/generated/psx_bios_registry.cpp
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/vantrel/vantrel_cli.py generate
            --project-root ${psx_testproduct_dir} ${psx_testproduct_bios_args}
    DEPENDS ${psx_testproduct_exit_roms} ${psx_testproduct_dir}/zeros.rom ${psx_testproduct_dir}/zeros_loop.rom
            ${psx_testproduct_rom_files} psx_guest_programs ${PROJECT_SOURCE_DIR}/vantrel/vantrel_cli.py
    COMMENT "Generating the BIOS backend registry of the test product" VERBATIM)
  add_executable(psx-runtime-testproduct host/main.cpp ${psx_testproduct_dir}/generated/psx_bios_registry.cpp)
  psx_link_all_folders(psx-runtime-testproduct)
  set_target_properties(psx-runtime-testproduct PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${psx_testproduct_dir})
  # Its launcher is the product's launcher: the same pictures and fonts beside it.
  configure_file(${PROJECT_SOURCE_DIR}/assets/vantrel.png ${psx_testproduct_dir}/assets/vantrel.png COPYONLY)
  psx_launcher_assets(psx-runtime-testproduct ${psx_testproduct_dir})
  if(TARGET test_host)
    add_dependencies(test_host psx-runtime-testproduct psx-runtime)
    if(TARGET psx-runtime-demo)
      add_dependencies(test_host psx-runtime-demo)
    endif()
  endif()
  if(TARGET test_debug)
    add_dependencies(test_debug psx-runtime-testproduct)
  endif()
  # The launcher tests start the product's launcher.
  if(TARGET test_launcher)
    add_dependencies(test_launcher psx-runtime-testproduct)
  endif()
endif()
