#pragma once
// The 16550 UART at `port`: the small routines the other pieces call, and the interrupt service.
#include <cstdint>

#include "common/uart_registers.h"

namespace kv::driver {

// Line-status polls one wait may spend (the acknowledgement stages, the firmware reply and,
// as our own bounds, the transmitter wait and the drain after a line error).
inline constexpr uint32_t kPollBudget = 65534;
inline constexpr uint32_t kIrqTimeOutMs = 500;

uint8_t uartRead(uint16_t offset);
void uartWrite(uint16_t offset, uint8_t value);

void receiveInterruptOff();
void receiveInterruptOn();
void setLine(uint8_t divisor);
void setModemControl();
void setFifo(uint8_t value);
// Polls until the transmitter is empty; gives up after kPollBudget polls (a missing UART must
// not hang the driver). Returns false, and sets txGaveUp, when it gave up.
bool waitForTransmitter();
// Fills the IRQ descriptor and takes the IRQ; on success unmasks it, sends an EOI and keeps
// the handle. Returns false when the IRQ cannot be taken.
bool virtualiseIrq();

}  // namespace kv::driver
