// Shared pieces of the save-state tests: a booted demo machine with slot storage in a fresh
// folder, and a small editor that takes a container apart and puts it back together.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/clock_devices.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "guest/guest_machine.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "tests/temp_dir.h"

namespace state_test {

constexpr u32 kEntry = 0x80010000u;

// Little-endian whatever the host: bytes 01 02 00 80 read as 0x80000201. The top byte is widened
// to u32 first, since as a promoted int a value of 0x80 or more would be shifted into the sign
// bit.
inline u32 get32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (u32(p[3]) << 24); }
inline void put32(u8 *p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

struct Section {
  u32 id;
  u32 flag;
  std::vector<u8> payload;  // as stored
};

struct Container {
  std::vector<u8> header;
  std::vector<Section> sections;

  // Walks the sections by their stored lengths without checking them against the buffer, so it
  // takes whole, well-formed containers only.
  static Container parse(const std::vector<u8> &bytes) {
    Container c;
    c.header.assign(bytes.begin(), bytes.begin() + BOOT_STATE_HEADER_BYTES);
    std::size_t off = BOOT_STATE_HEADER_BYTES;
    const u32 count = get32(bytes.data() + 28);
    for (u32 i = 0; i < count; ++i) {
      Section s;
      s.id = get32(bytes.data() + off);
      s.flag = get32(bytes.data() + off + 4);
      // The length is 64 bits, low word first. With the 16-byte section head, a payload of 5 bytes
      // moves off by 21.
      const u64 n = get32(bytes.data() + off + 8) | (u64(get32(bytes.data() + off + 12)) << 32);
      off += 16;
      s.payload.assign(bytes.begin() + off, bytes.begin() + off + n);
      off += n;
      c.sections.push_back(std::move(s));
    }
    return c;
  }

  // The section count at offset 28 is taken from the list, so added or removed sections are
  // counted; the other header fields go out as they stand in header.
  std::vector<u8> bytes() const {
    std::vector<u8> out = header;
    put32(out.data() + 28, static_cast<u32>(sections.size()));
    for (const Section &s : sections) {
      // Zeroed so that the high word of the length, which is not written below, reads as 0;
      // payloads must therefore stay under 4 GiB.
      u8 h[16] = {};
      put32(h, s.id);
      put32(h + 4, s.flag);
      put32(h + 8, static_cast<u32>(s.payload.size()));
      out.insert(out.end(), h, h + 16);
      out.insert(out.end(), s.payload.begin(), s.payload.end());
    }
    return out;
  }

  // Gives the first section with this id, or null. The pointer goes into the vector, so adding or
  // removing sections can invalidate it.
  Section *find(u32 id) {
    for (Section &s : sections)
      if (s.id == id) return &s;
    return nullptr;
  }
  void remove(u32 id) {
    for (auto it = sections.begin(); it != sections.end(); ++it)
      if (it->id == id) {
        // Erasing invalidates the iterator, hence the return at once; a second section with the
        // same id stays.
        sections.erase(it);
        return;
      }
  }
};

inline std::vector<u8> vram_copy() {
  const u8 *v = reinterpret_cast<const u8 *>(gpu_get_vram());
  return std::vector<u8>(v, v + GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT * 2);
}
inline std::vector<u8> ram_copy() { return std::vector<u8>(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_SIZE); }

// The state `save` (boot_state_save_buffer or its raw form) makes of the machine with ctx.
inline std::vector<u8> state_bytes(int (*save)(PsxCpuContext *, u32, u32, u8 **, std::size_t *), PsxCpuContext *ctx) {
  u8 *data = nullptr;
  std::size_t size = 0;
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_EQ(save(ctx, memory_get_bios_checksum(), kEntry, &data, &size), 1);
  std::vector<u8> out(data, data + size);
  // The save hands over a malloc'd buffer, which is copied and released here.
  std::free(data);
  return out;
}

// The demo ROM booted and run for a few frames, with slot storage in a fresh folder.
class DemoMachine : public guest_machine::Machine {
 protected:
  // Must stay declared before dir, whose initializer reads its path.
  test_files::TempDir temp{"vantrel-state"};
  std::string dir = temp.path().string();

  void SetUp() override {
    psx_clock_set_device_ops(nullptr);
    gr_set_backend(0);
    gr_set_scale(1);
    savestate_reset_for_tests();
    savestate_set_disc_scope(0);
  }
  void TearDown() override {
    savestate_set_frontend_hooks(nullptr);
    savestate_reset_for_tests();
    guest_machine::Machine::TearDown();
  }
  void boot_demo(int frames) { boot_rom("demo.rom", frames); }
  // With frames at 0 the machine is booted and its slots configured but nothing has run, so a test
  // can still set things up before calling run itself.
  void boot_rom(const char *rom, int frames = 0) {
    boot(rom);
    savestate_configure(dir.c_str(), memory_get_bios_checksum(), kEntry, "scph1001", 0);
    if (frames) run(frames);
  }
  std::vector<u8> save_raw() { return state_bytes(boot_state_save_buffer_raw, &ctx); }
  std::vector<u8> save_compressed() { return state_bytes(boot_state_save_buffer, &ctx); }
  // Passes the same checksum and entry as state_bytes, so a container saved by this fixture
  // matches on both. A load writes into the fixture's own ctx.
  int load(const std::vector<u8> &bytes) {
    return boot_state_load_buffer(bytes.data(), bytes.size(), memory_get_bios_checksum(), kEntry, &ctx);
  }
};

}  // namespace state_test
