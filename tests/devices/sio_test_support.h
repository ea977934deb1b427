#pragma once
// Drives serial port 0 the way a guest driver does: select, write a byte, let it clock out,
// read the answer, wait for the acknowledge and acknowledge the interrupt.
#include <gtest/gtest.h>

#include <vector>

#include "core/clock.h"
#include "core/interrupts.h"
#include "devices/pad.h"
#include "devices/sio.h"

namespace sio_test {

constexpr u16 CTRL_PORT1 = SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ;  // 0x1003
constexpr u16 CTRL_PORT2 = CTRL_PORT1 | SIO_CTRL_PORT2;                              // 0x3003
constexpr u32 LINE7 = 1u << PSX_IRQ_SIO0;

inline void reset_port() {
  sio_init();
  i_stat = 0;
  i_mask = 0;
  psx_cycle_count = 0;
}

// Advances like the device catch-up: never past the port's next event in one step.
inline void advance(u32 cycles) {
  while (cycles > 0) {
    u32 step = sio_cycles_to_irq(0xFFFFFFFFu);
    if (step == 0 || step > cycles) step = cycles;
    psx_cycle_count += step;
    sio_advance(step);
    cycles -= step;
  }
}

struct Answer {
  u8 value;
  bool ack;
};

// One byte of a transfer: clocked out, answered, and (when acknowledged) the interrupt taken
// and acknowledged, so the next byte starts from a quiet port.
inline Answer exchange(u8 byte) {
  sio_write(SIO_REG_DATA, byte);
  advance(SIO_BYTE_CYCLES);
  const u8 value = u8(sio_read(SIO_REG_DATA));
  advance(SIO_ACK_DELAY_CYCLES);
  const bool ack = (sio_peek_stat() & SIO_STAT_ACK) != 0;
  if (ack) {
    sio_write(SIO_REG_CTRL, u16(sio_peek_ctrl() | SIO_CTRL_ACK));
    i_stat &= ~LINE7;
  }
  return {value, ack};
}

struct Transfer {
  std::vector<u8> answers;
  std::vector<bool> acks;
};

// Selects the port, sends the bytes, deselects.
inline Transfer transfer(u16 ctrl, const std::vector<u8> &bytes, bool deselect = true) {
  sio_write(SIO_REG_CTRL, ctrl);
  Transfer t;
  for (u8 b : bytes) {
    const Answer a = exchange(b);
    t.answers.push_back(a.value);
    t.acks.push_back(a.ack);
  }
  if (deselect) sio_write(SIO_REG_CTRL, 0);
  return t;
}

}  // namespace sio_test
