/*
 * Emulates a 16550 UART so the driver's port I/O reaches a ControllerLine instead of hardware.
 * read() and write() dispatch on the offset from the base port. When the divisor-latch bit is set
 * in LCR, the data and IER offsets reach DLL and DLM instead. Bytes written to THR go to the
 * controller together with the current DLL value. The controller's replies come back through the
 * receive callback into the rx_ queue, where reads of the data register consume them. Line errors
 * carried by a byte are latched when that byte is read and cleared by the next LSR read.
 */
#include "driver/tests/emulated_uart.h"

namespace kv::test {

Emulated16550::Emulated16550(uint16_t base, ControllerLine& controller)
    : base_(base), controller_(controller) {
    // Controller replies are queued like bytes from the line, so the driver reads them through the
    // data register.
    controller_.connect([this](uint8_t b) { receive(b); });
}

uint8_t Emulated16550::read(uint16_t port) {
    switch (port - base_) {
        case uart::kData: {
            if (latchOpen()) return dll_;
            // An empty receive buffer reads as 0, and no line errors are latched.
            if (rx_.empty()) return 0;
            const Received r = rx_.front();
            rx_.pop_front();
            // Errors are ORed in, so several erroneous bytes read before one LSR read all show in
            // that LSR read.
            lineErrors_ |= r.errors;
            return r.byte;
        }
        case uart::kIer:
            return latchOpen() ? dlm_ : ier_;
        case uart::kIirFcr: {
            // The IIR shows the FIFO-enabled bits only while FCR has the FIFO bit set. The
            // interrupt cause comes from interruptPending(), so it clears once the queue is empty
            // or the receive interrupt is off.
            const uint8_t fifoBits = (fcr_ & uart::kFcrFifoOn) ? uart::kIirFifosOn : 0x00;
            return uint8_t(fifoBits |
                           (interruptPending() ? uart::kIirReceivedData : uart::kIirNothingPending));
        }
        case uart::kLcr:
            return lcr_;
        case uart::kMcr:
            return mcr_;
        case uart::kLsr: {
            // Counted so tests can check how many times the driver polled the line status.
            ++lsrReads_;
            uint8_t status = lineErrors_;
            // Reading LSR consumes the latched errors; a second read shows none until another
            // erroneous byte is read.
            lineErrors_ = 0;
            if (!rx_.empty() || receiverStuck_) status |= uart::kLsrDataReady;
            // While the transmitter is stuck, both transmitter-empty bits stay clear, so a driver
            // waiting for them never sees the line drain.
            if (!transmitterStuck_) status |= uart::kLsrThrEmpty | uart::kLsrTxEmpty;
            return status;
        }
        case uart::kScr:
            return scratch_;
        default:
            // Offsets with no modelled register, such as MSR, read as 0xFF, like an undriven bus.
            return 0xFF;
    }
}

void Emulated16550::write(uint16_t port, uint8_t value) {
    switch (port - base_) {
        case uart::kData:
            if (latchOpen())
                dll_ = value;
            else if (!transmitterStuck_)
                controller_.receive(value, dll_);
            break;
        case uart::kIer:
            (latchOpen() ? dlm_ : ier_) = value;
            break;
        case uart::kIirFcr:
            fcr_ = value;
            // FCR itself is write-only, so the last value written is kept for fcr() and the IIR
            // FIFO bits.
            if (value & uart::kFcrClearReceive) rx_.clear();
            break;
        case uart::kLcr:
            lcr_ = value;
            break;
        case uart::kMcr:
            mcr_ = value;
            break;
        case uart::kScr:
            scratch_ = value;
            break;
        default:
            break;
    }
}

std::string Emulated16550::writeName(uint16_t port) const {
    switch (port - base_) {
        case uart::kData:
            return latchOpen() ? "DLL" : "THR";
        case uart::kIer:
            return latchOpen() ? "DLM" : "IER";
        case uart::kIirFcr:
            return "FCR";
        case uart::kLcr:
            return "LCR";
        case uart::kMcr:
            return "MCR";
        case uart::kLsr:
            return "LSR";
        case uart::kMsr:
            return "MSR";
        default:
            // Offset 7 and any other unlisted offset are named SCR.
            return "SCR";
    }
}

void Emulated16550::receive(uint8_t byte, uint8_t lineErrors) {
    // Appended at the back, so bytes are read in the order they arrived.
    rx_.push_back({byte, lineErrors});
}

}  // namespace kv::test
