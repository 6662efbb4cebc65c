#include "usb_list.h"

#include "platform.h"

#include "settings/settings_store.h"
#include "usb/usb_binding.h"

#include <cstdio>
#include <cstdlib>

UsbList ListUsbReaders()
{
	UsbList list;
	list.settingsPath = SettingsLocation();
	list.usbIds = idreader::Settings().readString("usb", "ids").value_or("");
	if (const char* folder = std::getenv("IDREADER_VIRTUAL_READERS"); folder && *folder)
		list.virtualFolder = folder;

	// A binding of its own, over the same settings and readers as the library's at load.
	idreader::UsbTransport transport;
	transport.startUp();
	list.registryMode = transport.mode() == idreader::UsbEnumerationMode::kRegistry;
	const auto readers = transport.listReaders();
	if (!readers)
		return list;
	list.listed = true;
	for (const idreader::UsbReaderListing& reader : *readers) {
		UsbListedReader listed{reader.path, reader.slot == 0 ? 0 : 1000 + reader.slot, {}};
		if (const auto identified = idreader::IdentifyReader(idreader::UsbDevices(), reader.path)) {
			for (std::uint8_t byte : identified->samId) {
				char hex[3];
				std::snprintf(hex, sizeof hex, "%02X", byte);
				listed.samIdHex += hex;
			}
		}
		list.readers.push_back(std::move(listed));
	}
	return list;
}
