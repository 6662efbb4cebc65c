#pragma once

// USB slot binding: the UsbDeviceTable, the two enumeration modes and the exchange of one
// request over the four device-control requests. The free functions of usb_transport.h run a
// process-wide UsbTransport over the process-wide device layer and settings store; tests build
// their own over fakes.

#include "usb/usb_device.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace idreader {

class SettingsStore;

inline constexpr int kUsbSlotCount = 16;
inline constexpr std::size_t kSamIdSize = 16;
using SamId = std::array<std::uint8_t, kSamIdSize>;

enum class UsbEnumerationMode : std::int32_t {
	kPlain = 0,     // slots in listing order, brought up to date at every open
	kRegistry = 1,  // slots by module identity from the [USB!] section
};

// [SAM_USBFlag] ToolFlag; creates the section with ToolFlag=0 when the section is missing.
UsbEnumerationMode ReadToolFlag(SettingsStore& settings);

// One request and its answer on an open reader. packet holds a CommandPacket whose length
// field L rules (L + 2 bytes, the check byte is written at offset L + 1); answer is a
// kFrameBufferSize buffer and may be packet. 0 with the AnswerPacket in answer and its
// AnswerLength, or kExchangeError.
std::int32_t UsbExchange(UsbDeviceChannel& handle, std::uint8_t* packet, std::uint8_t* answer,
                         std::uint32_t* answer_length);

struct IdentifiedReader {
	std::unique_ptr<UsbDeviceChannel> handle;  // still open
	SamId samId{};
};
// Opens path and asks the module for its identity (00 03 12 FF). Nothing when the reader cannot
// be opened (error, when given, then holds the system's error), the exchange fails or the
// answer carries fewer than 16 data bytes.
std::optional<IdentifiedReader> IdentifyReader(UsbDeviceLayer& devices, const std::string& path, int* error = nullptr);

// The [USB!] section: reader k has samIds[k], slots[k] (0 = none) and statuses[k] (1 = usable).
struct UsbRegistry {
	int count = 0;  // 0 also when the section cannot be read
	std::array<SamId, kUsbSlotCount> samIds{};
	std::array<std::uint8_t, kUsbSlotCount> slots{};
	std::array<std::uint8_t, kUsbSlotCount> statuses{};
};
UsbRegistry LoadUsbRegistry(SettingsStore& settings);

struct RegisteredSlot {
	int slot = 0;  // 0 when the identity is not listed
	int status = 0;
};
RegisteredSlot LookupRegisteredSlot(const UsbRegistry& registry, const SamId& id);

// 0 with the identity recorded for slot, kSlotNotRegistered or kSlotDisabled.
std::int32_t FindRegisteredReader(const UsbRegistry& registry, int slot, SamId* id);

// One bound reader, as tools and tests see the table.
struct UsbReaderEntry {
	std::string path;
	int slot = 0;
	SamId samId{};   // registry mode only
	int status = 0;  // registry mode only
	bool open = false;
};

// An attached reader with the slot it is bound to.
struct UsbReaderListing {
	std::string path;
	int slot = 0;  // 0 when no slot is bound to the path
};

// The table, the free list and the handles are guarded by one lock held only while they are
// read or changed, never across an exchange, a listing or an open: calls on different slots
// run in parallel. An exchange holds its own reference to the channel, so a slot closed or
// rebuilt under it ends the exchange with a failure, never with a freed channel. Calls on one
// slot are serialised by the caller (LockPort); without that they stay memory-safe but may
// interleave.
class UsbTransport {
public:
	// nullptr means the process-wide layer or store, looked up at each use.
	UsbTransport(UsbDeviceLayer* devices = nullptr, SettingsStore* settings = nullptr);
	~UsbTransport();
	UsbTransport(const UsbTransport&) = delete;
	UsbTransport& operator=(const UsbTransport&) = delete;

	// Resets the bookkeeping (closing whatever is open), reads the mode, enumerates once.
	void startUp();

	// Also records the system's error of a failed open for openError().
	std::int32_t openPort(int slot);
	std::int32_t transceive(int slot, std::uint8_t* packet, std::uint8_t* answer, std::uint32_t* answer_length);
	void closePort(int slot);

	UsbEnumerationMode mode() const { return mode_; }
	std::vector<UsbReaderEntry> entries() const;
	// The slot numbers plain mode has not handed out, in list order.
	std::vector<int> freeSlots() const;
	// Every attached reader, in listing order, with the slot an open would bind it to: plain
	// mode brings the binding up to date as an open does; registry mode asks each reader for
	// its identity and binds nothing. Nothing when the readers cannot be listed.
	std::optional<std::vector<UsbReaderListing>> listReaders();
	// The system's error behind the slot's last failed open, 0 when there was none.
	int openError(int slot) const;

private:
	struct Entry {
		std::string path;
		int slot = 0;
		SamId samId{};
		int status = 0;
		std::shared_ptr<UsbDeviceChannel> handle;  // open while not null
	};

	UsbDeviceLayer& devices();
	SettingsStore& settings();
	Entry* findEntry(int slot);

	void enumerateReadersInOrder();
	// Plain mode's rebinding to a fresh listing; the caller holds tableLock_.
	void rebindInOrder(std::vector<std::string> paths, std::vector<std::shared_ptr<UsbDeviceChannel>>& dropped);
	std::int32_t openReaderInOrder(int slot, int& error);
	void enumerateReadersBySamId();
	std::int32_t openReaderBySamId(int slot, int& error);
	struct Found {
		std::string path;
		std::unique_ptr<UsbDeviceChannel> handle;
	};
	std::optional<Found> searchByIdentity(const std::vector<std::string>& paths, const SamId& id, int& error);
	// Gives the slot's entry the open channel when the entry still names path; false otherwise.
	bool bind(int slot, const std::string& path, std::unique_ptr<UsbDeviceChannel> handle);

	UsbDeviceLayer* devices_;
	SettingsStore* settings_;
	UsbEnumerationMode mode_ = UsbEnumerationMode::kPlain;
	mutable std::mutex tableLock_;
	std::vector<Entry> table_;
	std::array<int, kUsbSlotCount> freeSlots_{};
	int usedSlotCount_ = 0;
	std::array<std::atomic<int>, kUsbSlotCount> openErrors_{};
};

// The process-wide transport behind usb_transport.h.
UsbTransport& GlobalUsbTransport();

}  // namespace idreader
