// CD-ROM controller with DMA channel 3: a Setloc/ReadN stream copied into guest RAM by the DMA
// controller, the way a loader drains the drive.
#include <gtest/gtest.h>

#include <fstream>

#include "cdrom_test_support.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "disc/cdrom.h"

namespace cdrom_test {
namespace {

using Bytes = std::vector<u8>;

// Streams three sectors from LBA 4 into guest RAM. For each one the test waits for the sector's
// interrupt, acknowledges it, requests the data through port 3, starts channel 3 and waits for the
// channel to finish before comparing RAM with the image.
constexpr u32 DMA3_MADR = 0x1F8010B0u;
constexpr u32 DMA3_BCR = 0x1F8010B4u;
constexpr u32 DMA3_CHCR = 0x1F8010B8u;
constexpr u32 DPCR_CDROM_ENABLE = 0x8000u;
constexpr u32 CHCR_START_TO_RAM = 0x11000000u;

class CdromDmaTest : public CdromTest {
 protected:
  void SetUp() override {
    CdromTest::SetUp();
    const fs::path bios = dir / "blank.rom";
    std::ofstream(bios, std::ios::binary).write(std::string(524288, '\0').data(), 524288);
    memory_init(bios.c_str());
    boot(raw_image.c_str());
  }
};

TEST_F(CdromDmaTest, StreamedSectorsLandInRam) {
  command(0x0E, {0x80});
  ack();
  command(0x02, {0x00, 0x02, 0x04});
  ack();
  command(0x06);
  ack();
  dma_write(DMA_REG_DPCR, dma_get_dpcr() | DPCR_CDROM_ENABLE);
  for (u32 n = 0; n < 3; n++) {
    SCOPED_TRACE(n);
    // The wait is bounded at 100 * 10,000 cycles, so a sector that never arrives fails the
    // assertion below instead of hanging the test.
    for (int guard = 0; irq_type() != 1 && guard < 100; guard++) run(10000);
    ASSERT_EQ(irq_type(), 1);
    ack();
    port_write(0, 0);
    port_write(3, 0x80);
    // Sectors are packed back to back: 0x10000, 0x10800, 0x11000.
    const u32 dest = 0x00010000u + n * 2048;
    dma_write(DMA3_MADR, dest);
    dma_write(DMA3_BCR, 0);  // sized by the drive's sector
    dma_write(DMA3_CHCR, CHCR_START_TO_RAM);
    // Bit 24 of CHCR is the start bit, which the controller clears once the transfer is complete.
    for (int guard = 0; (dma_read(DMA3_CHCR) & 0x01000000u) && guard < 100; guard++) run(1000);
    ASSERT_EQ(dma_read(DMA3_CHCR) & 0x01000000u, 0u);
    port_write(3, 0x00);
    const u8 *ram = memory_get_ram_ptr();
    ASSERT_NE(ram, nullptr);
    for (u32 i = 0; i < 2048; i++) ASSERT_EQ(ram[dest + i], user_byte(4 + n, i)) << i;
  }
}

}  // namespace
}  // namespace cdrom_test
