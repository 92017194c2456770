#pragma once
// Detect's availability test: a port is tried only when it exists and no other program has it.
#include <QString>

namespace kv::detect {

// Opens the device behind the DOS port name ("COM1") for reading, exclusively, and closes it at
// once. False when the name does not resolve through the machine root, the device cannot be
// opened, or another program holds it.
bool portAvailable(const QString& portName);

}  // namespace kv::detect
