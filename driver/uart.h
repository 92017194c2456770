#pragma once
// The 16550 UART at `port`: register layout, the small routines the other pieces call, and the
// interrupt service.
#include <cstdint>

namespace kv::driver {

// Register offsets from the base port.
inline constexpr uint16_t kUartData = 0;    // receive buffer / transmit holding / divisor low
inline constexpr uint16_t kUartIer = 1;     // interrupt enable / divisor high
inline constexpr uint16_t kUartIirFcr = 2;  // read: interrupt identification; write: FIFO control
inline constexpr uint16_t kUartLcr = 3;     // line control
inline constexpr uint16_t kUartMcr = 4;     // modem control
inline constexpr uint16_t kUartLsr = 5;     // line status

inline constexpr uint8_t kIerOff = 0x00;
inline constexpr uint8_t kIerReceive = 0x01;
inline constexpr uint8_t kIirNothingPending = 0x01;
inline constexpr uint8_t kFifoOff = 0x00;
inline constexpr uint8_t kFifoOnClearTrigger8 = 0x83;
inline constexpr uint8_t kLcrDivisorLatch = 0x80;
inline constexpr uint8_t kLcr8N1 = 0x03;
inline constexpr uint8_t kMcrDtrRtsOut2 = 0x0B;
inline constexpr uint8_t kLsrDataReady = 0x01;
inline constexpr uint8_t kLsrOverrun = 0x02;
inline constexpr uint8_t kLsrFraming = 0x08;
inline constexpr uint8_t kLsrThrEmpty = 0x20;
inline constexpr uint8_t kLsrTxEmpty = 0x40;

// Line-status polls one wait may spend (the acknowledgement stages, the firmware reply and,
// as our own bound, the transmitter wait).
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
