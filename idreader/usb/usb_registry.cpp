// Registry mode: readers bound to slots by the identity of their security module, as the
// [USB!] section records them.

#include "usb/usb_binding.h"

#include "api/result_codes.h"
#include "settings/settings_store.h"

#include <algorithm>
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
	for (const std::string& path : *paths) {
		if (table_.size() >= std::size_t{kUsbSlotCount})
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
		table_.push_back({path, registered.slot, reader->samId, registered.status, nullptr});
	}
}

std::int32_t UsbTransport::openReaderBySamId(int slot)
{
	const std::optional<std::vector<std::string>> paths = devices().listReaderPaths();
	if (!paths)
		return kPortError;

	if (Entry* entry = findEntry(slot)) {
		// An entry made at start-up is refused only for status 0, whatever else was recorded.
		if (entry->status == 0)
			return kSlotDisabled;
		for (const std::string& path : *paths) {
			if (path != entry->path)
				continue;
			std::optional<IdentifiedReader> reader = IdentifyReader(devices(), path);
			if (reader && reader->samId == entry->samId) {
				entry->handle = std::move(reader->handle);
				return kAnswerReceived;
			}
		}
		// The reader may have moved to another USB port and so to another path.
		return searchByIdentity(*paths, entry->samId, *entry) ? kAnswerReceived : kPortError;
	}

	SamId id{};
	const std::int32_t found = FindRegisteredReader(LoadUsbRegistry(settings()), slot, &id);
	if (found != kAnswerReceived)
		return found;
	Entry fresh{{}, slot, id, kStatusUsable, nullptr};
	if (!searchByIdentity(*paths, id, fresh))
		return kPortError;
	table_.push_back(std::move(fresh));
	return kAnswerReceived;
}

// Asks every listed reader, those other slots hold open included, and binds the first that
// answers with id into the entry under the path where it was found.
bool UsbTransport::searchByIdentity(const std::vector<std::string>& paths, const SamId& id, Entry& into)
{
	for (const std::string& path : paths) {
		std::optional<IdentifiedReader> reader = IdentifyReader(devices(), path);
		if (reader && reader->samId == id) {
			into.handle = std::move(reader->handle);
			into.path = path;
			return true;
		}
	}
	return false;
}

}  // namespace idreader
