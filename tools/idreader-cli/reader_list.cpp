#include "reader_list.h"

#include "platform.h"

#include <cstdlib>

ReaderList ListReaders()
{
	ReaderList list;
	list.settingsPath = SettingsLocation();
	list.usbIds = SettingValue("usb", "ids");
	if (const char* folder = std::getenv("IDREADER_VIRTUAL_READERS"); folder && *folder)
		list.virtualFolder = folder;

	// Readers may come and go between the count and the listing: ask until the room suffices.
	std::vector<idreader_reader> readers(IDREADER_MAX_READERS);
	for (;;) {
		const int count = idreader_list_readers(readers.data(), static_cast<int>(readers.size()));
		if (count <= static_cast<int>(readers.size())) {
			readers.resize(static_cast<std::size_t>(count > 0 ? count : 0));
			break;
		}
		readers.resize(static_cast<std::size_t>(count));
	}
	for (const idreader_reader& reader : readers) {
		if (reader.kind == IDREADER_SERIAL) {
			list.serial.push_back(reader);
		} else if (reader.kind == IDREADER_USB) {
			list.usb.push_back(reader);
			list.mode = reader.binding == IDREADER_BINDING_IDENTITY ? "registry" : "plain";
		}
	}
	return list;
}

const idreader_reader* FindReader(const ReaderList& list, int port)
{
	for (const std::vector<idreader_reader>* readers : {&list.serial, &list.usb})
		for (const idreader_reader& reader : *readers)
			if (reader.port == port)
				return &reader;
	return nullptr;
}
