#pragma once
// The pauses of the detection windows. The product keeps the defaults; tests shorten them so
// that a full probe schedule or a long wait for a result file runs in a fraction of the time.

namespace kv::detect {

struct DetectTiming {
    int probeTickMs = 500;        // the probe window's timer
    int blockGapMs = 100;         // quiet time that ends a received block
    int resultLookPauseMs = 500;  // pause between looks for kvdetect.exe's result file
    int warningBlinkMs = 500;     // "Warning !" on and off
};

const DetectTiming& detectTiming();
void setDetectTiming(const DetectTiming& timing);

}  // namespace kv::detect
