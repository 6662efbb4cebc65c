// Registry mode: readers bound to slots by the identity of their security module, as the
// [USB!] section records them.

#include "usb/usb_binding.h"

#include "core/result_codes.h"
#include "settings/settings_store.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace idreader {

namespace {

constexpr const char* kRegistrySection = "USB!";
constexpr int kStatusUsable = 1;

bool IsSlotNumber(int slot)
{
	return slot >= 1 && slot <= kUsbSlotCount;
}

}  // namespace

// [USB!] holds devicesNum (1 byte, N), SAMIDs (16 * N bytes), UsbID and Status (N bytes each),
// every key in the structure encoding of exactly that size.
UsbRegistry LoadUsbRegistry(SettingsStore& settings)
{
	UsbRegistry registry;
	std::uint8_t stored = 0;
	if (!settings.readStruct(kRegistrySection, "devicesNum", {&stored, 1}) || stored == 0)
		return registry;

	// The lists are read at the size their writer gave them; a count above 16 keeps the first 16.
	const std::size_t n = stored;
	std::vector<std::uint8_t> ids(kSamIdSize * n);
	std::vector<std::uint8_t> slots(n);
	std::vector<std::uint8_t> statuses(n);
	// Lists that do not match the count are no registry at all: half a record could bind a
	// slot to an identity of zeros or to a slot nobody recorded.
	if (!settings.readStruct(kRegistrySection, "SAMIDs", ids) || !settings.readStruct(kRegistrySection, "UsbID", slots) ||
	    !settings.readStruct(kRegistrySection, "Status", statuses))
		return registry;

	const std::size_t kept = std::min(n, std::size_t{kUsbSlotCount});
	for (std::size_t k = 0; k < kept; ++k) {
		std::copy_n(ids.begin() + static_cast<std::ptrdiff_t>(k * kSamIdSize), kSamIdSize, registry.samIds[k].begin());
		registry.slots[k] = slots[k];
		registry.statuses[k] = statuses[k];
	}
	registry.count = static_cast<int>(kept);
	return registry;
}

RegisteredSlot LookupRegisteredSlot(const UsbRegistry& registry, const SamId& id)
{
	for (int k = 0; k < registry.count; ++k) {
		const auto i = static_cast<std::size_t>(k);
		if (registry.samIds[i] == id)
			return {registry.slots[i], registry.statuses[i]};
	}
	return {};
}

std::int32_t FindRegisteredReader(const UsbRegistry& registry, int slot, SamId* id)
{
	for (int k = 0; k < registry.count; ++k) {
		const auto i = static_cast<std::size_t>(k);
		if (registry.slots[i] != slot)
			continue;
		if (registry.statuses[i] != kStatusUsable)
			return kSlotDisabled;
		*id = registry.samIds[i];
		return kAnswerReceived;
	}
	return kSlotNotRegistered;
}

void UsbTransport::enumerateReadersBySamId()
{
	const UsbRegistry registry = LoadUsbRegistry(settings());
	if (registry.count == 0)
		return;
	const std::optional<std::vector<std::string>> paths = devices().listReaderPaths();
	if (!paths)
		return;
	std::vector<Entry> found;
	for (const std::string& path : *paths) {
		if (found.size() >= std::size_t{kUsbSlotCount})
			break;
		std::optional<IdentifiedReader> reader = IdentifyReader(devices(), path);
		if (!reader)
			continue;
		// Start-up leaves every reader closed.
		reader->handle.reset();
		const RegisteredSlot registered = LookupRegisteredSlot(registry, reader->samId);
		// A slot number no port can name would only take a place in the table.
		if (!IsSlotNumber(registered.slot))
			continue;
		found.push_back({path, registered.slot, reader->samId, registered.status, nullptr});
	}
	std::lock_guard<std::mutex> lock(tableLock_);
	table_ = std::move(found);
}

std::int32_t UsbTransport::openReaderBySamId(int slot, int& error)
{
	const std::optional<std::vector<std::string>> paths = devices().listReaderPaths();
	if (!paths)
		return kPortError;

	// What the table knows of the slot, copied: the identification below runs without the lock.
	std::optional<Entry> known;
	{
		std::lock_guard<std::mutex> lock(tableLock_);
		if (const Entry* entry = findEntry(slot))
			known = Entry{entry->path, entry->slot, entry->samId, entry->status, nullptr};
	}

	if (known) {
		// An entry made at start-up is refused only for status 0, whatever else was recorded.
		if (known->status == 0)
			return kSlotDisabled;
		for (const std::string& path : *paths) {
			if (path != known->path)
				continue;
			std::optional<IdentifiedReader> reader = IdentifyReader(devices(), path, &error);
			if (reader && reader->samId == known->samId)
				return bind(slot, path, std::move(reader->handle)) ? kAnswerReceived : kPortError;
		}
		// The reader may have moved to another USB port and so to another path.
		std::optional<Found> moved = searchByIdentity(*paths, known->samId, error);
		if (!moved)
			return kPortError;
		std::shared_ptr<UsbDeviceChannel> replaced;
		std::lock_guard<std::mutex> lock(tableLock_);
		Entry* entry = findEntry(slot);
		if (!entry)
			return kPortError;
		entry->path = moved->path;
		replaced = std::exchange(entry->handle, std::move(moved->handle));
		return kAnswerReceived;
	}

	SamId id{};
	const std::int32_t found = FindRegisteredReader(LoadUsbRegistry(settings()), slot, &id);
	if (found != kAnswerReceived)
		return found;
	std::optional<Found> reader = searchByIdentity(*paths, id, error);
	if (!reader)
		return kPortError;
	std::shared_ptr<UsbDeviceChannel> replaced;
	std::lock_guard<std::mutex> lock(tableLock_);
	if (Entry* entry = findEntry(slot)) {
		// Bound by an open that ran meanwhile without the slot's lock: the newer channel wins.
		entry->path = reader->path;
		entry->samId = id;
		replaced = std::exchange(entry->handle, std::move(reader->handle));
	} else {
		table_.push_back({reader->path, slot, id, kStatusUsable, std::move(reader->handle)});
	}
	return kAnswerReceived;
}

// Asks every listed reader, those other slots hold open included, and gives the first that
// answers with id, opened, with the path where it was found.
std::optional<UsbTransport::Found> UsbTransport::searchByIdentity(const std::vector<std::string>& paths, const SamId& id,
                                                                 int& error)
{
	for (const std::string& path : paths) {
		std::optional<IdentifiedReader> reader = IdentifyReader(devices(), path, &error);
		if (reader && reader->samId == id)
			return Found{path, std::move(reader->handle)};
	}
	return std::nullopt;
}

}  // namespace idreader
