/*
 * Tests the reader channel over Unix sockets, the parsing of vendor and product lists, the
 * composing of USB paths, and the merging of two reader sources. The socket tests point an
 * environment variable at a fresh temporary folder, put listening sockets in it and answer
 * requests from a server thread. The channel under test then connects by path as it would to a
 * running reader. The merging tests need no sockets: two scripted sources hand out fixed listings
 * and record which paths they were asked to open.
 */
#include "usb/usb_device_libusb.h"
#include "usb/usb_device_virtual.h"
#include "usb/usb_sources.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace idreader {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Binding creates the socket file, so the path must not exist yet. The backlog of 4 lets a client
// connect before anyone calls accept, which the tests without a server thread rely on.
int Listen(const std::string& path)
{
	// A sequenced-packet socket keeps message boundaries, so one recv in the server sees one whole
	// request.
	const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	if (path.size() >= sizeof address.sun_path)
		return -1;
	std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
	if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
		::close(fd);
		return -1;
	}
	return fd;
}

class VirtualReadersTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp replaces the X characters in place, so this has to be a writable array and not a
		// string literal.
		char pattern[] = "/tmp/usbdev-XXXXXX";
		ASSERT_NE(::mkdtemp(pattern), nullptr);
		folder_ = pattern;
		::setenv(kVirtualReadersVariable, folder_.c_str(), 1);
	}
	void TearDown() override
	{
		for (int fd : listening_)
			::close(fd);
		// Not joinable when a test never served or has already joined. Otherwise the thread ends
		// once its peer has closed the connection, so a test must drop its channel before it
		// finishes.
		if (server_.joinable())
			server_.join();
		fs::remove_all(folder_);
		::unsetenv(kVirtualReadersVariable);
	}

	// The descriptor goes to listening_ in call order, so listening_[0] belongs to the first
	// socket added; TearDown closes it.
	std::string addSocket(const std::string& name)
	{
		const std::string path = folder_ + "/" + name;
		listening_.push_back(Listen(path));
		return path;
	}

	// Accepts one connection and answers each request with reply(request); an empty reply
	// closes the connection.
	void serve(int listening, std::function<std::optional<Bytes>(const Bytes&)> reply)
	{
		// Both values are captured by copy because serve returns while the thread is still
		// running. What reply itself refers to must live as long as requests can arrive.
		server_ = std::thread([listening, reply] {
			const int fd = ::accept(listening, nullptr, nullptr);
			if (fd < 0)
				return;
			std::uint8_t buffer[8192];
			for (;;) {
				const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
				// 0 means the peer closed the connection, a negative value an error; both end the
				// conversation.
				if (got <= 0)
					break;
				const std::optional<Bytes> answer = reply(Bytes(buffer, buffer + got));
				if (!answer)
					break;
				::send(fd, answer->data(), answer->size(), MSG_NOSIGNAL);
			}
			::close(fd);
		});
	}

	std::string folder_;
	std::vector<int> listening_;
	std::thread server_;
};

TEST_F(VirtualReadersTest, ListsSocketsNamedSockInByteOrder)
{
	addSocket("b.sock");
	addSocket("a.sock");
	addSocket("B.sock");
	addSocket("c.socket");
	addSocket(".sock");  // a hidden name still ends in .sock
	std::fclose(std::fopen((folder_ + "/d.sock").c_str(), "w"));  // not a socket
	const std::optional<std::vector<std::string>> paths = VirtualReaders::listReaderPaths();
	ASSERT_TRUE(paths);
	// Plain byte order: '.' is 0x2E, 'B' 0x42, 'a' 0x61, so capitals sort ahead of small letters.
	// c.socket fails on its ending and d.sock on its file type.
	EXPECT_EQ(*paths, (std::vector<std::string>{folder_ + "/.sock", folder_ + "/B.sock", folder_ + "/a.sock", folder_ + "/b.sock"}));

	::setenv(kVirtualReadersVariable, (folder_ + "/missing").c_str(), 1);
	// A folder that cannot be listed gives no value, which callers can tell from an empty list.
	EXPECT_FALSE(VirtualReaders::listReaderPaths());
}

TEST_F(VirtualReadersTest, CarriesOneRequestPerMessageLittleEndian)
{
	const std::string path = addSocket("r.sock");
	Bytes seen;
	serve(listening_[0], [&seen](const Bytes& request) -> std::optional<Bytes> {
		// Stored before the answer is sent, so the test may read it once control has returned.
		seen = request;
		// Four status bytes, all zero for success, then the seven data bytes that should reach the
		// caller.
		return Bytes{0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x14};
	});
	std::unique_ptr<UsbDeviceChannel> channel = VirtualReaders::openReader(path);
	ASSERT_TRUE(channel);
	const Bytes input = {1, 2, 3};
	std::uint8_t out[7];
	EXPECT_EQ(channel->control(kIoctlReadHeader, input, out), std::optional<std::size_t>(7));
	// The code 0x00222028 with its low byte first, then the output capacity 7 as four bytes in the
	// same order, then the input unchanged.
	EXPECT_EQ(seen, (Bytes{0x28, 0x20, 0x22, 0x00, 0x07, 0x00, 0x00, 0x00, 1, 2, 3}));
	EXPECT_EQ(Bytes(out, out + 7), (Bytes{0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x14}));
}

TEST_F(VirtualReadersTest, FailedRequests)
{
	struct Row {
		const char* name;
		std::optional<Bytes> reply;
	};
	// A reply needs four status bytes, so three are too few. The third row carries eight data
	// bytes for a room of seven and must fail instead of being cut.
	const Row rows[] = {
		{"status not zero", Bytes{1, 0, 0, 0, 0xAA}},
		{"short reply", Bytes{0, 0, 0}},
		{"longer than the capacity", Bytes{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
		{"connection closed", std::nullopt},
	};
	const std::string path = addSocket("r.sock");
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		// Assigning to a std::thread that is still joinable terminates the program, so each round
		// has to end with the join below.
		serve(listening_[0], [&row](const Bytes&) { return row.reply; });
		std::unique_ptr<UsbDeviceChannel> channel = VirtualReaders::openReader(path);
		ASSERT_TRUE(channel);
		std::uint8_t out[7];
		EXPECT_FALSE(channel->control(kIoctlReadHeader, {}, out));
		// Dropped before the join: while the connection is open the server thread may wait in
		// recv, and the join would not return.
		channel.reset();
		server_.join();
	}
}

TEST_F(VirtualReadersTest, ReadersThatCannotBeOpened)
{
	EXPECT_FALSE(VirtualReaders::openReader(folder_ + "/absent.sock"));
	// Too long for a socket address: refused whole, never cut short into the path of another
	// reader that happens to be listening there.
	const std::string name = std::string(120, 'x') + ".sock";
	// The longest path that still fits with its terminator. On Linux sun_path holds 108 bytes, so
	// 107 characters remain of the 144 in the full path.
	const std::string cut = (folder_ + "/" + name).substr(0, sizeof(sockaddr_un::sun_path) - 1);
	listening_.push_back(Listen(cut));
	ASSERT_GE(listening_.back(), 0);
	// Proves that a reader really listens at the shortened path, so the refusal below cannot come
	// from a missing socket.
	ASSERT_TRUE(VirtualReaders::openReader(cut)) << "the short path itself connects";
	EXPECT_FALSE(VirtualReaders::openReader(folder_ + "/" + name));
}

TEST(UsbIds, ParsesVendorProductListsAndComposesPaths)
{
	struct Row {
		const char* text;
		std::vector<UsbVendorProduct> ids;
	};
	// The third text holds four malformed entries: three digits, letters that are not hex, three
	// parts, and no colon. Each is dropped, which leaves an empty list.
	const Row rows[] = {
		{"0400:C35A", {{0x0400, 0xC35A}}},
		{" 0400:c35a , 10c4:ea60", {{0x0400, 0xC35A}, {0x10C4, 0xEA60}}},
		{"400:c35a,zzzz:0001,0001:0002:0003,0001", {}},
		{"", {}},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.text);
		EXPECT_EQ(ParseUsbIds(row.text), row.ids);
	}
	const std::uint8_t ports[] = {1, 4, 12};
	// The span covers just the first port, so no dot appears.
	EXPECT_EQ(ComposeUsbPath(3, {ports, 1}), "usb:3-1");
	EXPECT_EQ(ComposeUsbPath(3, ports), "usb:3-1.4.12");
}

}  // namespace
}  // namespace idreader

namespace idreader {
namespace {

struct ScriptedSource final : UsbReaderSource {
	bool isConfigured = true;
	std::optional<std::vector<std::string>> paths;
	std::vector<std::string> opened;

	// An unconfigured source hides its paths even when a case supplies some, so such a case shows
	// that they do not leak into the result.
	Listing listReaders() override { return {isConfigured, isConfigured ? paths : std::nullopt}; }
	std::unique_ptr<UsbDeviceChannel> openReader(const std::string& path, int& error) override
	{
		opened.push_back(path);
		// A fixed nonzero code, so the test can see that the source's error reaches the caller.
		error = 2;
		return nullptr;
	}
};

std::vector<std::string> Named(const char* prefix, int count)
{
	std::vector<std::string> paths;
	for (int i = 0; i < count; ++i)
		paths.push_back(prefix + std::to_string(i));
	return paths;
}

TEST(CombinedUsbDevices, ListsVirtualFirstAndFailsOnlyWhenEveryConfiguredSourceFails)
{
	using Paths = std::optional<std::vector<std::string>>;
	const Paths none;
	struct Case {
		bool virtualConfigured;
		Paths virtualPaths;
		bool physicalConfigured;
		Paths physicalPaths;
		// No configured source gives an empty list, while configured sources that all fail give no
		// value. In the last case 20 virtual readers fill the limit of 16 and u0 is left out.
		Paths expected;
	} cases[] = {
	    {false, none, false, none, std::vector<std::string>{}},
	    {true, none, false, none, none},
	    {true, none, true, none, none},
	    {true, none, true, Named("u", 1), Named("u", 1)},
	    {true, Named("v", 2), true, none, Named("v", 2)},
	    {false, Named("v", 2), true, Named("u", 1), Named("u", 1)},
	    {true, Named("v", 1), true, Named("u", 1), std::vector<std::string>{"v0", "u0"}},
	    {true, Named("v", 20), true, Named("u", 1), Named("v", 16)},
	};
	for (const Case& c : cases) {
		ScriptedSource virtualReaders, physicalReaders;
		virtualReaders.isConfigured = c.virtualConfigured;
		virtualReaders.paths = c.virtualPaths;
		physicalReaders.isConfigured = c.physicalConfigured;
		physicalReaders.paths = c.physicalPaths;
		// The predicate decides which source owns a path; here a leading v means virtual.
		CombinedUsbDevices devices(virtualReaders, [](const std::string& p) { return p.starts_with("v"); },
		                           physicalReaders);
		EXPECT_EQ(devices.listReaderPaths(), c.expected);
	}
}

TEST(CombinedUsbDevices, OpensAPathThroughTheSourceThatOwnsIt)
{
	ScriptedSource virtualReaders, physicalReaders;
	CombinedUsbDevices devices(virtualReaders, [](const std::string& p) { return p.starts_with("v"); },
	                           physicalReaders);
	int error = 0;
	EXPECT_EQ(devices.openReader("v1", error), nullptr);
	EXPECT_EQ(devices.openReader("usb:1-2", error), nullptr);
	EXPECT_EQ(error, 2);
	EXPECT_EQ(virtualReaders.opened, std::vector<std::string>{"v1"});
	EXPECT_EQ(physicalReaders.opened, std::vector<std::string>{"usb:1-2"});
}

}  // namespace
}  // namespace idreader
