#include "usb/usb_binding.h"

#include "core/result_codes.h"
#include "frame/sam_frame.h"
#include "settings/settings_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace idreader {

namespace {

constexpr const char* kToolFlagSection = "SAM_USBFlag";
constexpr const char* kToolFlagKey = "ToolFlag";
// The identity request: length 3, command 0x12, parameter 0xFF.
constexpr std::uint8_t kSamIdRequest[] = {0x00, 0x03, 0x12, 0xFF};
// SW1, SW2, SW3 and the check byte: an answer body shorter than this carries no status.
constexpr std::size_t kMinAnswerBody = 4;

}  // namespace

UsbEnumerationMode ReadToolFlag(SettingsStore& settings)
{
	const std::optional<std::string> value = settings.readString(kToolFlagSection, kToolFlagKey);
	if (!value) {
		// Only a missing section is created; a section without the value reads as nothing.
		// A store that cannot be written leaves plain mode all the same.
		if (!settings.hasSection(kToolFlagSection))
			settings.writeString(kToolFlagSection, kToolFlagKey, "0");
		return UsbEnumerationMode::kPlain;
	}
	// The value's first two bytes, zero-padded, as a little-endian number: "0" and "" are
	// plain mode, anything else (longer values included) is registry mode.
	const auto byte = [&value](std::size_t i) -> unsigned {
		return i < value->size() ? static_cast<std::uint8_t>((*value)[i]) : 0u;
	};
	const unsigned flag = byte(0) | byte(1) << 8;
	return flag == 0x0030 || flag == 0 ? UsbEnumerationMode::kPlain : UsbEnumerationMode::kRegistry;
}

std::int32_t UsbExchange(UsbDeviceChannel& handle, std::uint8_t* packet, std::uint8_t* answer,
                         std::uint32_t* answer_length)
{
	const std::uint32_t length = ReadBigEndian16(packet);
	// The check byte goes to offset L + 1 of a kFrameBufferSize buffer.
	if (length + 2 > static_cast<std::uint32_t>(kFrameBufferSize))
		return kExchangeError;

	std::uint8_t header[kUsbHeaderSize] = {0xAA, 0xAA, 0xAA, 0x96, 0x69, packet[0], packet[1]};
	if (!handle.control(kIoctlSendHeader, header, {}))
		return kExchangeError;

	std::uint8_t check = 0;
	for (std::uint32_t i = 0; i <= length; ++i)
		check ^= packet[i];
	packet[length + 1] = check;
	if (!handle.control(kIoctlSendBody, {packet + 2, length}, {}))
		return kExchangeError;

	std::uint8_t received[kUsbHeaderSize] = {};
	const std::optional<std::size_t> header_size = handle.control(kIoctlReadHeader, {}, received);
	if (!header_size || *header_size < kFramePreambleSize)
		return kExchangeError;
	const std::optional<std::size_t> start = FindAnswerStart(received, *header_size);
	// The header holds the preamble and the length field, nothing else: a bare preamble is no
	// answer header, and bytes behind the length field would leave it unclear where the body
	// starts (taking the last two bytes as the length shifts every byte of the answer).
	if (!start || *start + 2 != *header_size)
		return kExchangeError;

	answer[0] = received[*start];
	answer[1] = received[*start + 1];
	const std::uint32_t wanted = std::min(ReadBigEndian16(answer), kUsbMaxAnswerBody);
	const std::optional<std::size_t> body_size = handle.control(kIoctlReadBody, {}, {answer + 2, wanted});
	// A body shorter than its length field is a cut answer: its last byte passes the check one
	// time in 256, and the call would then report success with wrong data.
	if (!body_size || *body_size != wanted)
		return kExchangeError;
	const auto n = static_cast<std::uint32_t>(*body_size);
	// Without SW3 a command would read a status the reader never sent.
	if (n < kMinAnswerBody || !CheckAnswer(answer, n))
		return kExchangeError;
	*answer_length = n + 1;
	return kAnswerReceived;
}

std::optional<IdentifiedReader> IdentifyReader(UsbDeviceLayer& devices, const std::string& path, int* error)
{
	IdentifiedReader reader;
	int failure = 0;
	reader.handle = devices.openReader(path, failure);
	if (!reader.handle) {
		if (error)
			*error = failure;
		return std::nullopt;
	}
	std::uint8_t buffer[kFrameBufferSize] = {};
	std::memcpy(buffer, kSamIdRequest, sizeof kSamIdRequest);
	std::uint32_t answer_length = 0;
	if (UsbExchange(*reader.handle, buffer, buffer, &answer_length) != kAnswerReceived)
		return std::nullopt;
	// A short answer leaves the reader unidentified rather than taking bytes it never sent.
	if (answer_length < kAnswerData + kSamIdSize)
		return std::nullopt;
	std::memcpy(reader.samId.data(), buffer + kAnswerData, kSamIdSize);
	return reader;
}

UsbTransport::UsbTransport(UsbDeviceLayer* devices, SettingsStore* settings)
	: devices_(devices), settings_(settings)
{
	for (int i = 0; i < kUsbSlotCount; ++i)
		freeSlots_[static_cast<std::size_t>(i)] = i + 1;
}

UsbTransport::~UsbTransport() = default;

UsbDeviceLayer& UsbTransport::devices()
{
	return devices_ ? *devices_ : UsbDevices();
}

SettingsStore& UsbTransport::settings()
{
	return settings_ ? *settings_ : Settings();
}

UsbTransport::Entry* UsbTransport::findEntry(int slot)
{
	for (Entry& entry : table_) {
		if (entry.slot == slot)
			return &entry;
	}
	return nullptr;
}

void UsbTransport::startUp()
{
	{
		std::lock_guard<std::mutex> lock(tableLock_);
		table_.clear();
		for (int i = 0; i < kUsbSlotCount; ++i)
			freeSlots_[static_cast<std::size_t>(i)] = i + 1;
		usedSlotCount_ = 0;
	}
	mode_ = ReadToolFlag(settings());
	if (mode_ == UsbEnumerationMode::kRegistry)
		enumerateReadersBySamId();
	else
		enumerateReadersInOrder();
}

std::int32_t UsbTransport::openPort(int slot)
{
	int error = 0;
	const std::int32_t result =
	    mode_ == UsbEnumerationMode::kRegistry ? openReaderBySamId(slot, error) : openReaderInOrder(slot, error);
	if (slot >= 1 && slot <= kUsbSlotCount)
		openErrors_[static_cast<std::size_t>(slot - 1)] = result == kAnswerReceived ? 0 : error;
	return result;
}

int UsbTransport::openError(int slot) const
{
	return slot >= 1 && slot <= kUsbSlotCount ? openErrors_[static_cast<std::size_t>(slot - 1)].load() : 0;
}

std::int32_t UsbTransport::transceive(int slot, std::uint8_t* packet, std::uint8_t* answer,
                                      std::uint32_t* answer_length)
{
	std::shared_ptr<UsbDeviceChannel> handle;
	{
		std::lock_guard<std::mutex> lock(tableLock_);
		if (Entry* entry = findEntry(slot))
			handle = entry->handle;
	}
	if (!handle)
		return kPortError;
	return UsbExchange(*handle, packet, answer, answer_length);
}

void UsbTransport::closePort(int slot)
{
	std::shared_ptr<UsbDeviceChannel> closing;
	{
		std::lock_guard<std::mutex> lock(tableLock_);
		if (Entry* entry = findEntry(slot))
			closing = std::move(entry->handle);
	}
	// The device closes here, outside the lock, unless an exchange still holds it.
}

bool UsbTransport::bind(int slot, const std::string& path, std::unique_ptr<UsbDeviceChannel> handle)
{
	std::shared_ptr<UsbDeviceChannel> replaced;
	std::lock_guard<std::mutex> lock(tableLock_);
	Entry* entry = findEntry(slot);
	if (!entry || entry->path != path)
		return false;
	replaced = std::exchange(entry->handle, std::move(handle));
	return true;
}

std::vector<UsbReaderEntry> UsbTransport::entries() const
{
	std::lock_guard<std::mutex> lock(tableLock_);
	std::vector<UsbReaderEntry> out;
	for (const Entry& entry : table_)
		out.push_back({entry.path, entry.slot, entry.samId, entry.status, entry.handle != nullptr});
	return out;
}

std::vector<int> UsbTransport::freeSlots() const
{
	std::lock_guard<std::mutex> lock(tableLock_);
	return {freeSlots_.begin(), freeSlots_.begin() + (kUsbSlotCount - usedSlotCount_)};
}

std::optional<std::vector<UsbReaderListing>> UsbTransport::listReaders()
{
	std::optional<std::vector<std::string>> paths = devices().listReaderPaths();
	if (!paths)
		return std::nullopt;
	std::vector<UsbReaderListing> readers;
	for (const std::string& path : *paths)
		readers.push_back({path, 0});

	if (mode_ == UsbEnumerationMode::kRegistry) {
		const UsbRegistry registry = LoadUsbRegistry(settings());
		for (UsbReaderListing& reader : readers) {
			{
				std::lock_guard<std::mutex> lock(tableLock_);
				for (const Entry& entry : table_)
					if (entry.path == reader.path)
						reader.slot = entry.slot;
			}
			if (reader.slot != 0)
				continue;
			// Not bound yet: the slot an open would find it for.
			if (std::optional<IdentifiedReader> identified = IdentifyReader(devices(), reader.path)) {
				const RegisteredSlot registered = LookupRegisteredSlot(registry, identified->samId);
				if (registered.slot >= 1 && registered.slot <= kUsbSlotCount)
					reader.slot = registered.slot;
			}
		}
		return readers;
	}

	std::vector<std::shared_ptr<UsbDeviceChannel>> dropped;
	std::lock_guard<std::mutex> lock(tableLock_);
	rebindInOrder(std::move(*paths), dropped);
	for (UsbReaderListing& reader : readers)
		for (const Entry& entry : table_)
			if (entry.path == reader.path)
				reader.slot = entry.slot;
	return readers;
}

void UsbTransport::enumerateReadersInOrder()
{
	const std::optional<std::vector<std::string>> paths = devices().listReaderPaths();
	if (!paths)
		return;
	std::lock_guard<std::mutex> lock(tableLock_);
	const std::size_t count = std::min(paths->size(), std::size_t{kUsbSlotCount});
	for (std::size_t k = 0; k < count; ++k)
		table_.push_back({(*paths)[k], static_cast<int>(k) + 1, {}, 0, nullptr});
	// The first count free numbers are handed out; the rest move to the front.
	std::rotate(freeSlots_.begin(), freeSlots_.begin() + static_cast<std::ptrdiff_t>(count), freeSlots_.end());
	usedSlotCount_ = static_cast<int>(count);
}

void UsbTransport::rebindInOrder(std::vector<std::string> paths, std::vector<std::shared_ptr<UsbDeviceChannel>>& dropped)
{
	if (paths.size() > std::size_t{kUsbSlotCount})
		paths.resize(kUsbSlotCount);
	auto free_count = static_cast<std::size_t>(kUsbSlotCount - usedSlotCount_);
	const auto sort_free = [this, &free_count] {
		std::sort(freeSlots_.begin(), freeSlots_.begin() + static_cast<std::ptrdiff_t>(free_count),
		          [](int a, int b) { return static_cast<unsigned>(a) < static_cast<unsigned>(b); });
	};
	sort_free();

	// Entries still attached keep their slots; their paths leave the list.
	std::vector<bool> present(table_.size(), false);
	for (std::size_t p = 0; p < paths.size();) {
		bool matched = false;
		for (std::size_t i = 0; i < table_.size(); ++i) {
			if (!present[i] && table_[i].path == paths[p]) {
				present[i] = true;
				matched = true;
				break;
			}
		}
		if (matched)
			paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(p));
		else
			++p;
	}

	// Vanished readers give their slots back.
	std::vector<Entry> kept;
	for (std::size_t i = 0; i < table_.size(); ++i) {
		if (present[i]) {
			kept.push_back(std::move(table_[i]));
		} else {
			freeSlots_[free_count++] = table_[i].slot;
			dropped.push_back(std::move(table_[i].handle));
		}
	}
	table_ = std::move(kept);
	sort_free();

	// New readers take the lowest free numbers, in listing order.
	const std::size_t added = std::min(paths.size(), free_count);
	for (std::size_t t = 0; t < added; ++t)
		table_.push_back({paths[t], freeSlots_[t], {}, 0, nullptr});
	std::rotate(freeSlots_.begin(), freeSlots_.begin() + static_cast<std::ptrdiff_t>(added),
	            freeSlots_.begin() + static_cast<std::ptrdiff_t>(free_count));
	usedSlotCount_ = static_cast<int>(table_.size());
}

std::int32_t UsbTransport::openReaderInOrder(int slot, int& error)
{
	std::optional<std::vector<std::string>> listed = devices().listReaderPaths();
	if (!listed)
		return kPortError;

	std::string path;
	// Channels of vanished readers close once the lock is released.
	std::vector<std::shared_ptr<UsbDeviceChannel>> dropped;
	{
		std::lock_guard<std::mutex> lock(tableLock_);
		rebindInOrder(std::move(*listed), dropped);
		const Entry* entry = findEntry(slot);
		if (!entry)
			return kPortError;
		path = entry->path;
	}
	// Opening takes its time (a device, a socket): other slots go on meanwhile.
	std::unique_ptr<UsbDeviceChannel> handle = devices().openReader(path, error);
	if (!handle)
		return kPortError;
	// Another slot's open may have rebuilt the table meanwhile and found this reader gone.
	return bind(slot, path, std::move(handle)) ? kAnswerReceived : kPortError;
}

}  // namespace idreader
