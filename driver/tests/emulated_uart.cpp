#include "driver/tests/emulated_uart.h"

namespace kv::test {

Emulated16550::Emulated16550(uint16_t base, ControllerModel& controller)
    : base_(base), controller_(controller) {
    controller_.connect([this](uint8_t b) { receive(b); });
}

uint8_t Emulated16550::read(uint16_t port) {
    switch (port - base_) {
        case 0: {
            if (latchOpen()) return dll_;
            if (rx_.empty()) return 0;
            const Received r = rx_.front();
            rx_.pop_front();
            lineErrors_ |= r.errors;
            return r.byte;
        }
        case 1:
            return latchOpen() ? dlm_ : ier_;
        case 2: {
            const uint8_t fifoBits = (fcr_ & 0x01) ? 0xC0 : 0x00;
            return uint8_t(fifoBits | (interruptPending() ? 0x04 : 0x01));
        }
        case 3:
            return lcr_;
        case 4:
            return mcr_;
        case 5: {
            ++lsrReads_;
            uint8_t status = lineErrors_;
            lineErrors_ = 0;
            if (!rx_.empty()) status |= 0x01;
            if (!transmitterStuck_) status |= 0x60;
            return status;
        }
        case 7:
            return scratch_;
        default:
            return 0xFF;
    }
}

void Emulated16550::write(uint16_t port, uint8_t value) {
    switch (port - base_) {
        case 0:
            if (latchOpen())
                dll_ = value;
            else if (!transmitterStuck_)
                controller_.receive(value, dll_);
            break;
        case 1:
            (latchOpen() ? dlm_ : ier_) = value;
            break;
        case 2:
            fcr_ = value;
            if (value & 0x02) rx_.clear();
            break;
        case 3:
            lcr_ = value;
            break;
        case 4:
            mcr_ = value;
            break;
        case 7:
            scratch_ = value;
            break;
        default:
            break;
    }
}

std::string Emulated16550::writeName(uint16_t port) const {
    switch (port - base_) {
        case 0:
            return latchOpen() ? "DLL" : "THR";
        case 1:
            return latchOpen() ? "DLM" : "IER";
        case 2:
            return "FCR";
        case 3:
            return "LCR";
        case 4:
            return "MCR";
        case 5:
            return "LSR";
        case 6:
            return "MSR";
        default:
            return "SCR";
    }
}

void Emulated16550::receive(uint8_t byte, uint8_t lineErrors) {
    rx_.push_back({byte, lineErrors});
}

}  // namespace kv::test
