#include "usb/usb_sources.h"

#include <utility>

namespace idreader {

std::optional<std::vector<std::string>> CombinedUsbDevices::listReaderPaths()
{
	std::vector<std::string> paths;
	bool listed = false;
	bool configured = false;
	for (UsbReaderSource* source : {&virtual_, &physical_}) {
		if (paths.size() >= kMaxUsbReaders)
			continue;
		UsbReaderSource::Listing found = source->listReaders();
		if (!found.configured)
			continue;
		configured = true;
		if (found.paths) {
			listed = true;
			paths.insert(paths.end(), std::make_move_iterator(found.paths->begin()),
			             std::make_move_iterator(found.paths->end()));
		}
	}
	if (configured && !listed)
		return std::nullopt;
	if (paths.size() > kMaxUsbReaders)
		paths.resize(kMaxUsbReaders);
	return paths;
}

std::unique_ptr<UsbDeviceChannel> CombinedUsbDevices::openReader(const std::string& path, int& error)
{
	return virtualOwns_(path) ? virtual_.openReader(path, error) : physical_.openReader(path, error);
}

}  // namespace idreader
