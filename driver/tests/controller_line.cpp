/*
 * Puts the touchsim controller model named by kChip3509, with firmware 01 23, behind the emulated
 * UART. Each byte is logged with its divisor, then fed to the model at the baud that divisor
 * gives. Whatever the model answers is forwarded through send_, if a sink is connected.
 */
#include "driver/tests/controller_line.h"

#include "common/chips.h"
#include "common/uart_registers.h"

namespace kv::test {

namespace {

uint32_t baudOf(uint8_t divisor) {
    // Baud is the UART clock rate over the divisor. A divisor of 0 gives 0 instead of dividing by
    // zero.
    return divisor ? uart::kClockBaud / divisor : 0;
}

}  // namespace

ControllerLine::ControllerLine(uint8_t lineDivisor)
    : model_(*touchsim::modelInfo(std::string(kChip3509)), {0x01, 0x23}) {
    setLineDivisor(lineDivisor);
}

void ControllerLine::setLineDivisor(uint8_t divisor) {
    model_.setBaud(baudOf(divisor));
}

void ControllerLine::receive(uint8_t byte, uint8_t divisor) {
    lineBytes_.emplace_back(byte, divisor);
    report(model_.receive(&byte, 1, baudOf(divisor)));
    model_.takeNotes();  // the frame log is enough here
}

void ControllerLine::report(const std::vector<uint8_t>& bytes) {
    if (!send_) return;
    for (uint8_t b : bytes) send_(b);
}

uint8_t ControllerLine::calibrationRegister(uint8_t reg) const {
    const auto it = model_.registers().find(reg);
    // A register never written reads as 0.
    return it == model_.registers().end() ? 0 : it->second;
}

}  // namespace kv::test
