#include "driver/uart.h"

#include "driver/decoder.h"
#include "driver/kv_driver.h"
#include "driver/state.h"

namespace kv::driver {

uint8_t uartRead(uint16_t offset) {
    return platform().In_Byte(uint16_t(state().port + offset));
}

void uartWrite(uint16_t offset, uint8_t value) {
    platform().Out_Byte(uint16_t(state().port + offset), value);
}

void receiveInterruptOff() {
    uartWrite(uart::kIer, uart::kIerOff);
}
void receiveInterruptOn() {
    uartWrite(uart::kIer, uart::kIerReceive);
}
void setModemControl() {
    uartWrite(uart::kMcr, uart::kMcrDtrRtsOut2);
}
void setFifo(uint8_t value) {
    uartWrite(uart::kIirFcr, value);
}

void setLine(uint8_t divisor) {
    uartWrite(uart::kLcr, uint8_t(uartRead(uart::kLcr) | uart::kLcrDivisorLatch));
    uartWrite(uart::kIer, 0);  // divisor high byte while the latch is open
    uartWrite(uart::kData, divisor);
    uartWrite(uart::kLcr, uart::kLcr8N1);
    setModemControl();
}

bool waitForTransmitter() {
    constexpr uint8_t both = uart::kLsrThrEmpty | uart::kLsrTxEmpty;
    for (uint32_t poll = 0; poll < kPollBudget; ++poll) {
        if ((uartRead(uart::kLsr) & both) == both) {
            state().txGaveUp = 0;
            return true;
        }
    }
    state().txGaveUp = 1;
    return false;
}

bool virtualiseIrq() {
    DriverState& s = state();
    VpicdIrqDescriptor& d = s.irqDescriptor;
    d.VID_IRQ_Number = s.irq;
    d.VID_Options = VPICD_Opt_Can_Share | VPICD_Opt_Ref_Data;
    d.VID_Hw_Int_Proc = &KV_HwInt;
    d.VID_Virt_Int_Proc = d.VID_EOI_Proc = d.VID_Mask_Change_Proc = d.VID_IRET_Proc = 0;
    d.VID_IRET_Time_Out = kIrqTimeOutMs;
    d.VID_Hw_Int_Ref = 0;
    const uint32_t handle = platform().VPICD_Virtualize_IRQ(d);
    if (handle == 0) return false;
    platform().VPICD_Physically_Unmask(handle);
    platform().VPICD_Phys_EOI(handle);
    s.irqHandle = handle;
    return true;
}

bool KV_HwInt(uint32_t irqHandle) {
    // An interrupt this UART did not raise: leave the stream alone and let it be passed on.
    if (uartRead(uart::kIirFcr) & uart::kIirNothingPending) return false;
    // Acknowledge first so that the next byte can raise its interrupt at once.
    platform().VPICD_Phys_EOI(irqHandle);
    const uint8_t byte = uartRead(uart::kData);
    const uint8_t status = uartRead(uart::kLsr);
    if (!(status & (uart::kLsrOverrun | uart::kLsrFraming))) {
        decodeByte(byte);
        return true;
    }
    DriverState& s = state();
    if (status & uart::kLsrOverrun) ++s.overrunCount;
    if (status & uart::kLsrFraming) ++s.framingCount;
    // Whatever still waits belongs to the broken packet: drain it (errors seen here are not
    // counted again). A status that never stops showing data (a UART gone from the bus, which
    // then floats high) must not hold the service for ever.
    for (uint32_t poll = 0; poll < kPollBudget && (uartRead(uart::kLsr) & uart::kLsrDataReady); ++poll)
        uartRead(uart::kData);
    s.streamPos = kAwaitSync;
    return true;
}

}  // namespace kv::driver
