#pragma once
// A 16550 UART at an I/O base, register by register: receive FIFO, interrupt enable and
// identification, FIFO control, line control with the divisor latch, modem control and line
// status. Transmitted bytes go to a ControllerLine at the divisor currently programmed.
#include <cstdint>
#include <deque>
#include <string>

#include "common/uart_registers.h"
#include "driver/tests/controller_line.h"

namespace kv::test {

class Emulated16550 {
public:
    Emulated16550(uint16_t base, ControllerLine& controller);

    bool owns(uint16_t port) const { return port >= base_ && port < base_ + uart::kRegisterCount; }
    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);
    // The register a write to port reaches now ("THR", "DLL", "IER", "DLM", "FCR", "LCR", "MCR",
    // "MSR"-side names for the rest).
    std::string writeName(uint16_t port) const;

    // A byte arrives from the line; lineErrors (0x02 overrun, 0x08 framing) show in the line
    // status once that byte has been read from the receive buffer.
    void receive(uint8_t byte, uint8_t lineErrors = 0);
    size_t waiting() const { return rx_.size(); }
    // True while the UART asks for an interrupt (received data with the receive interrupt on).
    bool interruptPending() const { return (ier_ & uart::kIerReceive) && !rx_.empty(); }

    // A transmitter that never drains (a broken or absent UART).
    void setTransmitterStuck(bool stuck) { transmitterStuck_ = stuck; }
    // A line status that shows data ready whatever has been read (a floating bus reads 0xFF).
    void setReceiverStuck(bool stuck) { receiverStuck_ = stuck; }

    uint8_t ier() const { return ier_; }
    uint8_t fcr() const { return fcr_; }
    uint8_t lcr() const { return lcr_; }
    uint8_t mcr() const { return mcr_; }
    uint8_t divisor() const { return dll_; }
    uint64_t lineStatusReads() const { return lsrReads_; }

private:
    struct Received {
        uint8_t byte;
        uint8_t errors;
    };
    bool latchOpen() const { return lcr_ & uart::kLcrDivisorLatch; }

    uint16_t base_;
    ControllerLine& controller_;
    std::deque<Received> rx_;
    uint8_t ier_ = 0, fcr_ = 0, lcr_ = 0, mcr_ = 0, dll_ = 0, dlm_ = 0, scratch_ = 0;
    uint8_t lineErrors_ = 0;  // latched by a read of an erroneous byte, cleared by reading LSR
    bool transmitterStuck_ = false;
    bool receiverStuck_ = false;
    uint64_t lsrReads_ = 0;
};

}  // namespace kv::test
