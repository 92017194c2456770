#pragma once
// The 16550 UART's register map: offsets from the base port and the bits this system uses. The
// driver programs the UART through it; the serial stand-in and the tests' emulation answer by it.
#include <cstdint>

namespace kv::uart {

// Register offsets from the base port. While the divisor latch is open (kLcrDivisorLatch), the
// first two reach the divisor's low and high byte instead.
inline constexpr uint16_t kData = 0;    // read: receive buffer; write: transmit holding / divisor low
inline constexpr uint16_t kIer = 1;     // interrupt enable / divisor high
inline constexpr uint16_t kIirFcr = 2;  // read: interrupt identification; write: FIFO control
inline constexpr uint16_t kLcr = 3;     // line control
inline constexpr uint16_t kMcr = 4;     // modem control
inline constexpr uint16_t kLsr = 5;     // line status
inline constexpr uint16_t kMsr = 6;     // modem status
inline constexpr uint16_t kScr = 7;     // scratch
inline constexpr uint16_t kRegisterCount = 8;

// The bit rate at divisor 1.
inline constexpr uint32_t kClockBaud = 115200;

// Interrupt enable.
inline constexpr uint8_t kIerOff = 0x00;
inline constexpr uint8_t kIerReceive = 0x01;  // received data available
inline constexpr uint8_t kIerAll = 0x0F;      // the four interrupt sources

// Interrupt identification.
inline constexpr uint8_t kIirNothingPending = 0x01;
inline constexpr uint8_t kIirReceivedData = 0x04;
inline constexpr uint8_t kIirFifosOn = 0xC0;

// FIFO control.
inline constexpr uint8_t kFcrFifoOn = 0x01;
inline constexpr uint8_t kFcrClearReceive = 0x02;
inline constexpr uint8_t kFcrTrigger8 = 0x80;  // receive interrupt at 8 bytes
inline constexpr uint8_t kFifoOff = 0x00;
inline constexpr uint8_t kFifoOnClearTrigger8 = kFcrFifoOn | kFcrClearReceive | kFcrTrigger8;

// Line control.
inline constexpr uint8_t kLcr8N1 = 0x03;  // 8 data bits, no parity, 1 stop bit
inline constexpr uint8_t kLcrDivisorLatch = 0x80;

// Modem control.
inline constexpr uint8_t kMcrDtr = 0x01;
inline constexpr uint8_t kMcrRts = 0x02;
inline constexpr uint8_t kMcrOut2 = 0x08;  // lets the UART's interrupt reach the PIC
inline constexpr uint8_t kMcrDtrRtsOut2 = kMcrDtr | kMcrRts | kMcrOut2;

// Line status.
inline constexpr uint8_t kLsrDataReady = 0x01;
inline constexpr uint8_t kLsrOverrun = 0x02;
inline constexpr uint8_t kLsrFraming = 0x08;
inline constexpr uint8_t kLsrBreak = 0x10;
inline constexpr uint8_t kLsrThrEmpty = 0x20;  // transmit holding register empty
inline constexpr uint8_t kLsrTxEmpty = 0x40;   // transmitter idle

}  // namespace kv::uart
