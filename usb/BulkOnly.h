#pragma once
// The wire format both ends of the adapter link speak: USB mass-storage Bulk-Only Transport
// wrappers carrying SCSI block commands.

#include <cstddef>
#include <cstdint>

namespace bulkonly {
constexpr uint32_t kCommandSignature = 0x43425355; // "USBC"
constexpr uint32_t kStatusSignature = 0x53425355;  // "USBS"
constexpr size_t kCommandLength = 31;
constexpr size_t kStatusLength = 13;

constexpr uint8_t kDataIn = 0x80;
constexpr uint8_t kDataOut = 0x00;

constexpr uint8_t kStatusGood = 0;
constexpr uint8_t kStatusFailed = 1;
constexpr uint8_t kStatusPhaseError = 2;

constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;

constexpr size_t kSenseLength = 18;
constexpr uint8_t kSenseUnitAttention = 0x06;
} // namespace bulkonly
