// The libusb backend driven through usbfs as umockdev emulates it: a reader with one
// vendor-specific interface and two bulk endpoints, whose module answers from a small model.

#include "usb/usb_binding.h"
#include "usb/usb_device_libusb.h"

#include "frame/sam_frame.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

namespace idreader {
namespace {

using Bytes = std::vector<std::uint8_t>;

// These match the descriptors of kReader, where both numbers are stored low byte first as 3412 and
// 7856.
constexpr std::uint16_t kVendor = 0x1234;
constexpr std::uint16_t kProduct = 0x5678;
constexpr std::uint8_t kOut = 0x01;
// The top bit marks the direction to the host, so this is endpoint 2, IN.
constexpr std::uint8_t kIn = 0x82;

// The reader's module: collects a request (header, then body) and queues its answer, which the
// IN transfers then take in pieces of at most their length.
struct ReaderModel {
	// Bytes of the request so far; emptied once a whole request has been answered.
	Bytes received;
	std::deque<std::uint8_t> pending;
	// This log and in_lengths record the transfers so that a test can check how the backend split
	// a request and its answer.
	std::vector<std::pair<std::uint8_t, Bytes>> out_transfers;
	std::vector<std::size_t> in_lengths;
	// Makes IN transfers end with a stall until the model is replaced in SetUp().
	bool stall_in = false;

	void write(std::uint8_t endpoint, const Bytes& bytes)
	{
		out_transfers.emplace_back(endpoint, bytes);
		received.insert(received.end(), bytes.begin(), bytes.end());
		// A header is five preamble bytes and two length bytes. Until they are here the length
		// cannot be read, so the model waits for the next transfer.
		if (received.size() < 7)
			return;
		// The length counts the command, the parameter and the check byte: 00 03 means the request
		// is complete at 10 bytes.
		const std::size_t length = ReadBigEndian16(&received[5]);
		if (received.size() < 7 + length)
			return;
		// Only these two bytes select the answer; anything but 12 FF gets a plain success status.
		// The preamble and check byte of the request are not examined.
		const bool identity = received[7] == 0x12 && received[8] == 0xFF;
		Bytes body = {0x00, 0x00, 0x90};
		if (identity) {
			for (std::uint8_t i = 0; i < 16; ++i)
				body.push_back(static_cast<std::uint8_t>(0xA0 + i));
		}
		// The extra one is the check byte: a status answer has length 4, and an identity answer
		// has 3 + 16 + 1 = 20, or 0x14.
		const auto answer_length = static_cast<std::uint16_t>(body.size() + 1);
		Bytes answer = {0xAA, 0xAA, 0xAA, 0x96, 0x69, static_cast<std::uint8_t>(answer_length >> 8),
		                static_cast<std::uint8_t>(answer_length)};
		// The check covers the length and the body but not the preamble. For a status answer it is
		// 00 ^ 04 ^ 00 ^ 00 ^ 90 = 94.
		std::uint8_t check = answer[5] ^ answer[6];
		for (std::uint8_t b : body)
			check ^= b;
		body.push_back(check);
		answer.insert(answer.end(), body.begin(), body.end());
		// Replaces whatever was left unread of an earlier answer, so answers never run together.
		pending.assign(answer.begin(), answer.end());
		received.clear();
	}

	Bytes read(std::size_t length)
	{
		in_lengths.push_back(length);
		// Asking for more than is queued gives a short answer, and an empty queue gives no bytes.
		const std::size_t n = std::min(length, pending.size());
		Bytes out(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
		pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
		return out;
	}
};

// State shared by the ioctl calls. The entries of in_data follow the order of the IN URBs in done,
// so both must be filled and emptied together.
struct Emulation {
	ReaderModel model;
	std::deque<UMockdevIoctlData*> done;  // submitted URBs ready to be reaped
	std::vector<Bytes> in_data;           // answer bytes per reaped IN URB, in order
};

// Plays the kernel side of usbfs for the reader. Transfers are carried out when submitted, and
// their results wait until they are reaped. TRUE means the ioctl was answered here.
gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
{
	auto& emulation = *static_cast<Emulation*>(data);
	UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
	switch (umockdev_ioctl_client_get_request(client)) {
	case USBDEVFS_GET_CAPABILITIES: {
		// Follows the pointer passed to the ioctl to the caller's own variable. Each resolved
		// block is a reference that has to be released.
		UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
		*reinterpret_cast<guint32*>(caps->data) = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
		umockdev_ioctl_data_unref(caps);
		umockdev_ioctl_client_complete(client, 0, 0);
		return TRUE;
	}
	case USBDEVFS_CLAIMINTERFACE:
	case USBDEVFS_RELEASEINTERFACE:
		umockdev_ioctl_client_complete(client, 0, 0);
		return TRUE;
	// No kernel driver is bound to the interface.
	case USBDEVFS_GETDRIVER:
	case USBDEVFS_IOCTL:
		umockdev_ioctl_client_complete(client, -1, ENODATA);
		return TRUE;
	case USBDEVFS_SUBMITURB: {
		// This reference is not released on the bulk path: it passes into done and lives until the
		// URB is reaped.
		UMockdevIoctlData* urb_data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
		auto* urb = reinterpret_cast<usbdevfs_urb*>(urb_data->data);
		if (urb->type != USBDEVFS_URB_TYPE_BULK) {
			umockdev_ioctl_data_unref(urb_data);
			umockdev_ioctl_client_complete(client, -1, EINVAL);
			return TRUE;
		}
		UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(urb_data, offsetof(usbdevfs_urb, buffer),
		                                                        static_cast<gsize>(urb->buffer_length), nullptr);
		const auto length = static_cast<std::size_t>(urb->buffer_length);
		// IN data is taken at submission, which works because the request has been written by then
		// and its answer is already queued.
		if (urb->endpoint & 0x80) {
			if (emulation.model.stall_in) {
				urb->status = -EPIPE;
				// An empty entry keeps in_data in step with done, since the reap step takes one
				// entry for each IN URB.
				emulation.in_data.emplace_back();
			} else {
				emulation.in_data.push_back(emulation.model.read(length));
			}
		} else {
			emulation.model.write(urb->endpoint, Bytes(buffer->data, buffer->data + length));
			urb->actual_length = urb->buffer_length;
			urb->status = 0;
		}
		umockdev_ioctl_data_unref(buffer);
		emulation.done.push_back(urb_data);
		// The submission itself succeeds even for a stall; the error travels in the status of the
		// URB.
		umockdev_ioctl_client_complete(client, 0, 0);
		return TRUE;
	}
	case USBDEVFS_REAPURB:
	case USBDEVFS_REAPURBNDELAY: {
		if (emulation.done.empty()) {
			// EAGAIN is how usbfs says that no transfer has finished yet.
			umockdev_ioctl_client_complete(client, -1, EAGAIN);
			return TRUE;
		}
		// First in, first out, which is what lets the front of in_data belong to this URB.
		UMockdevIoctlData* urb_data = emulation.done.front();
		emulation.done.pop_front();
		auto* urb = reinterpret_cast<usbdevfs_urb*>(urb_data->data);
		if (urb->endpoint & 0x80) {
			const Bytes bytes = emulation.in_data.front();
			emulation.in_data.erase(emulation.in_data.begin());
			// Same address space: the URB's buffer is the caller's own.
			if (!bytes.empty())
				std::memcpy(urb->buffer, bytes.data(), bytes.size());
			// May be less than the length asked for, which the caller sees as a short transfer.
			urb->actual_length = static_cast<int>(bytes.size());
		}
		UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
		// The argument of a reap is a pointer to fill in. It gets the address of the submitted
		// URB, by which the caller recognises its transfer.
		umockdev_ioctl_data_set_ptr(pointer, 0, urb_data);
		umockdev_ioctl_data_unref(pointer);
		// Ends the reference kept since the URB was submitted.
		umockdev_ioctl_data_unref(urb_data);
		umockdev_ioctl_client_complete(client, 0, 0);
		return TRUE;
	}
	default:
		// Leaves the ioctl unhandled by this function.
		return FALSE;
	}
}

// Root hub usb1 and the reader 1-3 on its port 3.
constexpr const char* kRootHub =
	"P: /devices/usb1\n"
	"N: bus/usb/001/001\n"
	"E: SUBSYSTEM=usb\n"
	"E: DEVTYPE=usb_device\n"
	"E: DEVNAME=/dev/bus/usb/001/001\n"
	"E: BUSNUM=001\n"
	"E: DEVNUM=001\n"
	"A: busnum=1\\n\n"
	"A: devnum=1\\n\n"
	"A: bConfigurationValue=1\\n\n"
	"A: speed=480\\n\n"
	"H: descriptors=12010002090000400000020000010000000109021900010100E0000904000001090000000705810304000C\n";

// The name 1-3 means bus 1, port 3, and is what the backend reports as usb:1-3. It does not depend
// on the device number 4, which changes on replugging.
constexpr const char* kReader =
	"P: /devices/usb1/1-3\n"
	"N: bus/usb/001/004\n"
	"E: SUBSYSTEM=usb\n"
	"E: DEVTYPE=usb_device\n"
	"E: DEVNAME=/dev/bus/usb/001/004\n"
	"E: BUSNUM=001\n"
	"E: DEVNUM=004\n"
	"A: busnum=1\\n\n"
	"A: devnum=4\\n\n"
	"A: bConfigurationValue=1\\n\n"
	"A: speed=12\\n\n"
	// device 1234:5678; one configuration; interface 0 class FF with bulk OUT 0x01, bulk IN 0x82
	"H: descriptors=1201000200000040341278560001000000010902200001010080320904000002FF0000000705010240000007058202400000\n";

// One emulated bus serves the whole suite, because the testbed is created once and each test
// resets just the model.
class LibusbBackend : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// Without the preloaded library the ioctls would go to the real system. The testbed then
		// stays null and SetUp() skips each test.
		const char* preload = std::getenv("LD_PRELOAD");
		if (!preload || !std::strstr(preload, "umockdev-preload"))
			return;
		testbed_ = umockdev_testbed_new();
		handler_ = umockdev_ioctl_base_new();
		// The handler keeps this address for the whole run, so the state is static and SetUp()
		// assigns into it instead of replacing it.
		g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(HandleIoctl), &emulation_);
		umockdev_testbed_attach_ioctl(testbed_, "/dev/bus/usb/001/004", handler_, nullptr);
		umockdev_testbed_add_from_string(testbed_, kRootHub, nullptr);
		umockdev_testbed_add_from_string(testbed_, kReader, nullptr);
	}

	void SetUp() override
	{
		if (!testbed_)
			GTEST_SKIP() << "not running under umockdev-wrapper";
		emulation_.model = ReaderModel{};
	}

	static inline UMockdevTestbed* testbed_ = nullptr;
	static inline UMockdevIoctlBase* handler_ = nullptr;
	static inline Emulation emulation_;
	// The first pair matches no device, so finding the reader shows that later entries are tried
	// too.
	const std::vector<UsbVendorProduct> ids_ = {{0x0001, 0x0002}, {kVendor, kProduct}};
};

TEST_F(LibusbBackend, ListsConfiguredDevicesByPortPath)
{
	EXPECT_EQ(LibusbReaders::listReaderPaths(ids_), (std::optional<std::vector<std::string>>{{"usb:1-3"}}));
	// An empty list inside the optional differs from an empty optional: the bus was read and
	// nothing matched.
	EXPECT_EQ(LibusbReaders::listReaderPaths({{0x0001, 0x0002}}), (std::optional<std::vector<std::string>>{std::vector<std::string>{}}));
}

TEST_F(LibusbBackend, IdentifiesTheReaderOverBulkTransfers)
{
	// Puts the static functions of the backend behind the interface that IdentifyReader() takes,
	// bound to one list of ids and without virtual readers.
	class Layer : public UsbDeviceLayer {
	public:
		explicit Layer(const std::vector<UsbVendorProduct>& ids) : ids_(ids) {}
		std::optional<std::vector<std::string>> listReaderPaths() override { return LibusbReaders::listReaderPaths(ids_); }
		std::unique_ptr<UsbDeviceChannel> openReader(const std::string& path, int& error) override
		{
			return LibusbReaders::openReader(path, ids_, &error);
		}

	private:
		std::vector<UsbVendorProduct> ids_;
	} layer(ids_);

	std::optional<IdentifiedReader> reader = IdentifyReader(layer, "usb:1-3");
	ASSERT_TRUE(reader);
	SamId expected;
	for (std::uint8_t i = 0; i < 16; ++i)
		expected[i] = static_cast<std::uint8_t>(0xA0 + i);
	EXPECT_EQ(reader->samId, expected);
	// Header and body go out as separate transfers. The last byte is the check 00 ^ 03 ^ 12 ^ FF =
	// EE.
	const std::vector<std::pair<std::uint8_t, Bytes>> sent = {
		{kOut, {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x03}},
		{kOut, {0x12, 0xFF, 0xEE}},
	};
	EXPECT_EQ(emulation_.model.out_transfers, sent);
	// The second length comes from the header just read: 0x14 is the 20 bytes of the identity
	// answer after its first seven.
	EXPECT_EQ(emulation_.model.in_lengths, (std::vector<std::size_t>{7, 0x14}));

	// A second open of the same path shares the device; a stalled read fails the request.
	int error = 0;
	std::unique_ptr<UsbDeviceChannel> again = layer.openReader("usb:1-3", error);
	ASSERT_TRUE(again);
	emulation_.model.stall_in = true;
	std::uint8_t header[7];
	EXPECT_FALSE(again->control(kIoctlReadHeader, {}, header));

	EXPECT_FALSE(layer.openReader("usb:1-4", error));
	EXPECT_EQ(error, ENOENT) << "a path not on the bus";
}

// The process-wide layer: virtual readers first, then the [usb] ids devices, bound to slots in
// that order, and an exchange on the libusb reader's slot.
TEST_F(LibusbBackend, TransportBindsVirtualThenPhysicalReaders)
{
	// mkdtemp() fills in the X characters in place, so this has to be a writable array.
	char pattern[] = "/tmp/usblibusb-XXXXXX";
	ASSERT_NE(::mkdtemp(pattern), nullptr);
	const std::string folder = pattern;
	const std::string socket_path = folder + "/v.sock";
	// Nothing accepts or answers on this socket. It only has to exist and listen so that the
	// virtual reader is listed and takes slot 1.
	const int listening = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	// The extra byte copies the terminating zero of the path.
	std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
	ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
	ASSERT_EQ(::listen(listening, 1), 0);
	{
		std::FILE* ini = std::fopen((folder + "/idreader.ini").c_str(), "w");
		std::fputs("[usb]\nids=0001:0002, 1234:5678\n", ini);
		std::fclose(ini);
	}
	::setenv("IDREADER_CONFIG", (folder + "/idreader.ini").c_str(), 1);
	::setenv("IDREADER_VIRTUAL_READERS", folder.c_str(), 1);

	EXPECT_EQ(UsbDevices().listReaderPaths(), (std::optional<std::vector<std::string>>{{socket_path, "usb:1-3"}}));
	UsbTransport transport;
	transport.startUp();
	ASSERT_EQ(transport.entries().size(), 2u);
	EXPECT_EQ(transport.entries()[1].path, "usb:1-3");
	EXPECT_EQ(transport.entries()[1].slot, 2);
	// The transport reports success as 0, unlike the exported functions with their 0x90.
	ASSERT_EQ(transport.openPort(2), 0);
	// The frame is passed as length, command and parameter, without preamble or check byte. The
	// same buffer receives the answer, so the request is overwritten.
	std::uint8_t buffer[kFrameBufferSize] = {0x00, 0x03, 0x11, 0xFF};
	std::uint32_t answer_length = 0;
	EXPECT_EQ(transport.transceive(2, buffer, buffer, &answer_length), 0);
	// The answer on the wire has 11 bytes; without five preamble bytes and the check byte, five
	// are left.
	EXPECT_EQ(answer_length, 5u);
	EXPECT_EQ(buffer[kAnswerSw3], 0x90);
	transport.closePort(2);

	::unsetenv("IDREADER_VIRTUAL_READERS");
	::unsetenv("IDREADER_CONFIG");
	::close(listening);
	std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace idreader
