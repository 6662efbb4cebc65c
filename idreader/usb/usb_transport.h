#pragma once

// What the dispatch and start-up need of the USB transport. Slots are 1 to 16.

#include <cstdint>

namespace idreader {

// 0 when the slot's reader is open afterwards, else kPortError, kSlotNotRegistered or
// kSlotDisabled.
std::int32_t UsbOpenPort(int slot);

// One exchange on an open slot: 0, kPortError (slot not open) or kExchangeError.
std::int32_t UsbTransceive(int slot, std::uint8_t* packet, int packet_size, std::uint8_t* answer,
                           std::uint32_t* answer_length);

// Closes the slot's device if it is open.
void UsbClosePort(int slot);

// Start-up: reset the slot bookkeeping, read the enumeration mode and enumerate once.
void UsbStartUp();

}  // namespace idreader
