/*
 * Finds USB readers by vendor and product id through libusb and carries the transport's requests
 * to them as bulk transfers. The ids come from the settings; they filter the bus into a sorted
 * list of paths made from bus and port numbers, and a reader is opened by such a path, which is
 * looked up on the bus again unless it is already open. Channels on one path hold the same claimed
 * device, and the last of them to go releases the interface and closes the handle. The libusb
 * context and the map of open devices are process-wide.
 */
#include "usb/usb_device_libusb.h"

#include "settings/settings_store.h"

#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>

namespace idreader {

namespace {

constexpr std::uint8_t kVendorSpecificClass = LIBUSB_CLASS_VENDOR_SPEC;
constexpr int kMaxPortDepth = 7;  // the USB topology's limit

using ContextRef = std::shared_ptr<libusb_context>;

// Made on first use; every open device holds a reference too, so the context (with its event
// thread and descriptors) ends at unload after the last device is closed, whichever static
// goes first.
ContextRef Context()
{
	// The initialisation runs once. A failure is kept as a null reference and not tried again:
	// listings then give nothing and opens end with EIO.
	static ContextRef context = []() -> ContextRef {
		libusb_context* made = nullptr;
		if (libusb_init(&made) != LIBUSB_SUCCESS)
			return nullptr;
		return ContextRef(made, libusb_exit);
	}();
	return context;
}

std::optional<std::string> DevicePath(libusb_device* device)
{
	std::uint8_t ports[kMaxPortDepth];
	const int depth = libusb_get_port_numbers(device, ports, kMaxPortDepth);
	if (depth <= 0)
		return std::nullopt;  // a root hub, or a topology deeper than USB allows
	// Bus 1 with ports {2, 4} gives "usb:1-2.4". The path names a place on the bus, so another
	// reader plugged into the same port gets the same path.
	return ComposeUsbPath(libusb_get_bus_number(device), {ports, static_cast<std::size_t>(depth)});
}

bool Wanted(libusb_device* device, const std::vector<UsbVendorProduct>& ids)
{
	libusb_device_descriptor descriptor;
	if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS)
		return false;
	return std::find(ids.begin(), ids.end(), UsbVendorProduct{descriptor.idVendor, descriptor.idProduct}) != ids.end();
}

// An open device with its claimed interface; shared by every channel opened on its path.
struct SharedDevice {
	// Members are destroyed after the destructor's body has closed the handle, so the context
	// outlives it.
	ContextRef context;
	libusb_device_handle* handle = nullptr;
	// -1 while nothing is claimed; the destructor then closes the handle without releasing an
	// interface.
	int interface = -1;
	std::uint8_t in = 0;
	std::uint8_t out = 0;

	SharedDevice() = default;
	SharedDevice(const SharedDevice&) = delete;
	SharedDevice& operator=(const SharedDevice&) = delete;
	~SharedDevice()
	{
		if (!handle)
			return;
		if (interface >= 0)
			libusb_release_interface(handle, interface);
		libusb_close(handle);
	}
};

// The references are weak, so the map itself keeps no device open. The entry of a closed device
// stays until openReader next meets its path.
std::map<std::string, std::weak_ptr<SharedDevice>>& OpenDevices()
{
	static std::map<std::string, std::weak_ptr<SharedDevice>> open;
	return open;
}

// Finds the first vendor-specific interface and its first bulk endpoint each way.
bool FindEndpoints(libusb_device* device, SharedDevice& shared)
{
	libusb_config_descriptor* config = nullptr;
	if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS)
		return false;
	bool found = false;
	for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
		const libusb_interface& interface = config->interface[i];
		if (interface.num_altsetting < 1 || interface.altsetting[0].bInterfaceClass != kVendorSpecificClass)
			continue;
		const libusb_interface_descriptor& setting = interface.altsetting[0];
		bool have_in = false;
		bool have_out = false;
		for (int e = 0; e < setting.bNumEndpoints; ++e) {
			const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
			if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
				continue;
			// The top bit of the address is the direction: 0x81 is an IN endpoint, 0x02 an OUT
			// one. The whole address is stored, since the bulk transfer reads its direction from
			// that bit.
			const bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
			if (in && !have_in) {
				shared.in = endpoint.bEndpointAddress;
				have_in = true;
			} else if (!in && !have_out) {
				shared.out = endpoint.bEndpointAddress;
				have_out = true;
			}
		}
		// Only the first vendor-specific interface is the reader's.
		found = have_in && have_out;
		// Claiming goes by the interface's own number, which need not equal the index i.
		if (found)
			shared.interface = setting.bInterfaceNumber;
		break;
	}
	libusb_free_config_descriptor(config);
	return found;
}

// libusb's failures as the errno values its Linux backend translated them from.
int ErrnoOf(int libusb_error)
{
	switch (libusb_error) {
	case LIBUSB_ERROR_ACCESS: return EACCES;
	case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
	case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
	case LIBUSB_ERROR_BUSY: return EBUSY;
	case LIBUSB_ERROR_NO_MEM: return ENOMEM;
	case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
	case LIBUSB_ERROR_NOT_SUPPORTED: return ENOSYS;
	case LIBUSB_ERROR_INVALID_PARAM: return EINVAL;
	default: return EIO;
	}
}

// Opens, looks for the endpoints, then claims. Each early return drops the only reference to
// shared, whose destructor undoes just the steps that succeeded. error is written on failure only.
std::shared_ptr<SharedDevice> OpenShared(const ContextRef& context, libusb_device* device, int& error)
{
	auto shared = std::make_shared<SharedDevice>();
	shared->context = context;
	if (const int opened = libusb_open(device, &shared->handle); opened != LIBUSB_SUCCESS) {
		shared->handle = nullptr;
		error = ErrnoOf(opened);
		return nullptr;
	}
	if (!FindEndpoints(device, *shared)) {
		error = ENODEV;
		return nullptr;
	}
	const int interface = shared->interface;
	// Released by SharedDevice only once claimed.
	shared->interface = -1;
	// Has to come before the claim: libusb then detaches a kernel driver when claiming and
	// attaches it again on release. The result is ignored because a platform without this support
	// reports an error here, while the claim may still succeed.
	libusb_set_auto_detach_kernel_driver(shared->handle, 1);
	if (const int claimed = libusb_claim_interface(shared->handle, interface); claimed != LIBUSB_SUCCESS) {
		error = ErrnoOf(claimed);
		return nullptr;
	}
	shared->interface = interface;
	return shared;
}

class LibusbChannel final : public UsbDeviceChannel {
public:
	explicit LibusbChannel(std::shared_ptr<SharedDevice> device) : device_(std::move(device)) {}

	std::optional<std::size_t> control(std::uint32_t code, std::span<const std::uint8_t> input,
	                                   std::span<std::uint8_t> output) override
	{
		switch (code) {
		case kIoctlSendHeader:
		case kIoctlSendBody: {
			// libusb takes a non-const buffer for both directions, so the read-only input is
			// copied.
			std::vector<std::uint8_t> data(input.begin(), input.end());
			int sent = 0;
			const int status = libusb_bulk_transfer(device_->handle, device_->out, data.data(),
			                                        static_cast<int>(data.size()), &sent, kUsbRequestTimeoutMs);
			if (status != LIBUSB_SUCCESS || sent != static_cast<int>(data.size()))
				return std::nullopt;
			return 0;
		}
		case kIoctlReadHeader:
		case kIoctlReadBody: {
			if (output.empty())
				return 0;
			int got = 0;
			const int status = libusb_bulk_transfer(device_->handle, device_->in, output.data(),
			                                        static_cast<int>(output.size()), &got, kUsbRequestTimeoutMs);
			// A short answer is a success with its real count; a timeout is a failure even when
			// some bytes had arrived.
			if (status != LIBUSB_SUCCESS || got < 0 || static_cast<std::size_t>(got) > output.size())
				return std::nullopt;
			return static_cast<std::size_t>(got);
		}
		default:
			return std::nullopt;
		}
	}

private:
	std::shared_ptr<SharedDevice> device_;
};

// Exactly four hex digits give 0 to 65535, anything else -1. "00ff" gives 255; "0x1f" fails
// because parsing stops at the x, before the end of the text.
int HexDigits(std::string_view text)
{
	unsigned value = 0;
	if (text.size() != 4)
		return -1;
	const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
	return error == std::errc{} && end == text.data() + text.size() ? static_cast<int>(value) : -1;
}

std::string_view Trim(std::string_view text)
{
	while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
		text.remove_prefix(1);
	while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
		text.remove_suffix(1);
	return text;
}

}  // namespace

// "1234:abcd, 12:34,0001:0002" gives two ids: the middle item fails on its length. Blanks are
// trimmed around an item but not around its colon, so "1234: abcd" is left out.
std::vector<UsbVendorProduct> ParseUsbIds(std::string_view text)
{
	std::vector<UsbVendorProduct> ids;
	while (!text.empty()) {
		const std::size_t comma = text.find(',');
		const std::string_view item = Trim(text.substr(0, comma));
		text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
		const std::size_t colon = item.find(':');
		if (colon == std::string_view::npos)
			continue;
		const int vendor = HexDigits(item.substr(0, colon));
		const int product = HexDigits(item.substr(colon + 1));
		if (vendor >= 0 && product >= 0)
			ids.push_back({static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)});
	}
	return ids;
}

std::string ComposeUsbPath(int bus, std::span<const std::uint8_t> ports)
{
	std::string path = "usb:" + std::to_string(bus);
	for (std::size_t i = 0; i < ports.size(); ++i) {
		path += i == 0 ? '-' : '.';
		path += std::to_string(ports[i]);
	}
	return path;
}

std::vector<UsbVendorProduct> LibusbReaders::configuredIds()
{
	const std::optional<std::string> text = Settings().readString("usb", "ids");
	return text ? ParseUsbIds(*text) : std::vector<UsbVendorProduct>{};
}

std::optional<std::vector<std::string>> LibusbReaders::listReaderPaths(const std::vector<UsbVendorProduct>& ids)
{
	const ContextRef context = Context();
	if (!context)
		return std::nullopt;
	libusb_device** devices = nullptr;
	const ssize_t count = libusb_get_device_list(context.get(), &devices);
	if (count < 0)
		return std::nullopt;
	std::vector<std::string> paths;
	for (ssize_t i = 0; i < count; ++i) {
		if (!Wanted(devices[i], ids))
			continue;
		if (std::optional<std::string> path = DevicePath(devices[i]))
			paths.push_back(std::move(*path));
	}
	libusb_free_device_list(devices, 1);
	// Plain mode hands out slots in listing order, so the order must not depend on how libusb
	// walks the bus. Bytes are compared, not numbers: "usb:1-10" comes before "usb:1-2".
	std::sort(paths.begin(), paths.end());
	return paths;
}

bool LibusbReaders::owns(const std::string& path)
{
	return path.starts_with("usb:");
}

std::unique_ptr<UsbDeviceChannel> LibusbReaders::openReader(const std::string& path,
                                                            const std::vector<UsbVendorProduct>& ids, int* error)
{
	int failure = ENOENT;  // not on the bus (any more), unless a step below says otherwise
	const auto fail = [error, &failure]() -> std::unique_ptr<UsbDeviceChannel> {
		if (error)
			*error = failure;
		return nullptr;
	};
	auto& open = OpenDevices();
	// A path that is still open is served from here without a search or a look at ids. Claiming
	// the interface again through a second handle would find it busy.
	if (auto it = open.find(path); it != open.end()) {
		if (std::shared_ptr<SharedDevice> shared = it->second.lock())
			return std::make_unique<LibusbChannel>(std::move(shared));
		open.erase(it);
	}
	const ContextRef context = Context();
	if (!context) {
		failure = EIO;
		return fail();
	}
	libusb_device** devices = nullptr;
	const ssize_t count = libusb_get_device_list(context.get(), &devices);
	if (count < 0) {
		failure = ErrnoOf(static_cast<int>(count));
		return fail();
	}
	std::shared_ptr<SharedDevice> shared;
	for (ssize_t i = 0; i < count && !shared; ++i) {
		// A failed OpenShared replaces ENOENT in failure with its own cause. A device without a
		// path compares unequal to every string.
		if (Wanted(devices[i], ids) && DevicePath(devices[i]) == path)
			shared = OpenShared(context, devices[i], failure);
	}
	// The opened handle keeps its own reference to the device, so the list's references can go.
	libusb_free_device_list(devices, 1);
	if (!shared)
		return fail();
	open[path] = shared;
	return std::make_unique<LibusbChannel>(std::move(shared));
}

}  // namespace idreader
