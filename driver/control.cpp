/*
 * Dispatches a user program's control request. It looks the code up in the control-code table and
 * refuses buffers smaller than that code's sizes. It then changes fields of the shared driver
 * state, sends calibration to the controller, reruns the controller initialisation, or copies an
 * encoded record into the output buffer. Calibration requests store their four bytes in the state
 * first, so later writes and re-initialisations use them.
 */
#include "driver/control.h"

#include "common/control_codes.h"
#include "common/records.h"
#include "driver/controller.h"
#include "driver/state.h"
#include "driver/uart.h"

namespace kv::driver {
namespace {

// Codes 1 and 2: the calibration registers, written with the receive interrupt off; the
// interrupt is on afterwards whatever it was before. Without a port nothing is touched.
void writeCalibration(uint8_t x1, uint8_t x2, uint8_t y1, uint8_t y2) {
    if (!portConfigured()) return;
    receiveInterruptOff();
    sendCalibrationBlock(x1, x2, y1, y2);
    receiveInterruptOn();
}

void storeCalibration(const uint8_t* in) {
    // The bytes in order X1, X2, Y1, Y2 become the calibration that later calibration writes and
    // re-initialisations send.
    DriverState& s = state();
    s.calX1 = in[0];
    s.calX2 = in[1];
    s.calY1 = in[2];
    s.calY2 = in[3];
}

}  // namespace

uint32_t handleControlRequest(const DIOCParams& request) {
    const ControlCodeInfo* info = controlCodeInfo(request.dwIoControlCode);
    if (!info) return kStatusNotSupported;
    const uint8_t* in = request.lpvInBuffer;
    uint8_t* out = request.lpvOutBuffer;
    // A null buffer counts as zero bytes, so a code that needs input or output is refused with
    // kStatusBufferTooSmall instead of being read or written through null.
    const uint32_t inSize = in ? request.cbInBuffer : 0;
    const uint32_t outSize = out ? request.cbOutBuffer : 0;
    if (inSize < info->inSize || outSize < info->outSize) return kStatusBufferTooSmall;

    DriverState& s = state();
    // A code found in the table but without a case here still returns kStatusSuccess.
    switch (request.dwIoControlCode) {
        case DIOC_OPEN:
            break;
        case CTL_DEFAULT_CALIBRATION:
            writeCalibration(kDefaultCalibration.x1, kDefaultCalibration.x2, kDefaultCalibration.y1,
                             kDefaultCalibration.y2);
            break;
        case CTL_SET_CALIBRATION:
            storeCalibration(in);
            writeCalibration(s.calX1, s.calX2, s.calY1, s.calY2);
            break;
        case CTL_REINITIALIZE:
            storeCalibration(in);
            // initializeController uses the calibration just stored. Without a configured port it
            // returns at once, but the values stay stored.
            initializeController();
            break;
        case CTL_SET_SWAP:
            s.swap = in[0];
            break;
        case CTL_RIGHT_CLICK_ONCE:
            s.rightClickOnce = 1;
            break;
        case CTL_SET_BEEP_EVENTS:
            s.beepOnDown = in[0];
            s.beepOnPoint = in[1];
            s.beepOnUp = in[2];
            break;
        case CTL_SET_SOUND:
            s.sound = in[0];
            break;
        case CTL_SET_RIGHT_CLICK_WINDOW:
            s.rightClickWindow = readLe32(in);
            break;
        case CTL_GET_RAW_POINT: {
            // rawX and rawY are cut to 16 bits for the record, which holds each one high byte
            // first.
            const auto bytes = encodeRawPoint({uint16_t(s.rawX), uint16_t(s.rawY)});
            for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = bytes[i];
            break;
        }
        case CTL_SET_CURSOR_OFFSET: {
            // Field by field, as the decoder may read them in between.
            const auto offset = decodeCursorOffset({in, inSize});
            s.offsetEnable = offset->enable;
            s.offsetXNegative = offset->xNegative;
            s.offsetX = offset->x;
            s.offsetYNegative = offset->yNegative;
            s.offsetY = offset->y;
            break;
        }
        case CTL_SET_NOTIFY_WINDOW:
            s.notifyWindow = readLe32(in);
            break;
        case CTL_GET_STATISTICS: {
            const auto bytes =
                encodeStatistics({s.overrunCount, s.framingCount, s.penDownCount, s.penUpCount});
            for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = bytes[i];
            break;
        }
        case CTL_SET_LONG_BEEP:
            s.longBeep = in[0];
            break;
    }
    return kStatusSuccess;
}

}  // namespace kv::driver
