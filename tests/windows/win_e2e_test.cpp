// The DLLs' exports against the Linux simulators: a reader on a COM port that wine maps to the
// simulator's pseudo-terminal, a reader and a camera over loopback TCP. scripts/test.d/40-windows
// starts the simulators and names them in the environment.
#include "camserial.h"
#include "idreader.h"

#include <gtest/gtest.h>

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace {

constexpr int kSuccess = 0x90;
constexpr int kCardFound = 0x9F;

int EnvNumber(const char* name)
{
	const char* value = std::getenv(name);
	return value ? std::atoi(value) : 0;
}

class WindowsEndToEnd : public testing::Test {
protected:
	void SetUp() override
	{
		comPort_ = EnvNumber("KIT_WIN_COM_PORT");
		ASSERT_GT(comPort_, 0) << "KIT_WIN_COM_PORT names the COM port mapped to sam-sim";
	}
	int comPort_ = 0;
};

// First in the file: start-up runs once per process, at the first export call (ctest runs every
// test in a process of its own).
TEST_F(WindowsEndToEnd, BaudTableIsWrittenToWinIniAtStartUp)
{
	::WriteProfileStringA("sdtcom", "Baud", nullptr);
	EXPECT_EQ(SDT_GetSAMStatus(comPort_, 1), kSuccess);
	char value[128] = {};
	::GetProfileStringA("sdtcom", "Baud", "", value, sizeof value);
	// 16 entries of 01 C2 00 (115200), then their sum modulo 256.
	std::string expected;
	for (int i = 0; i < 16; ++i)
		expected += "01C200";
	expected += "30";
	EXPECT_EQ(std::string(value), expected);
}

TEST_F(WindowsEndToEnd, SerialReaderAnswersThroughTheMappedComPort)
{
	EXPECT_EQ(SDT_GetSAMStatus(comPort_, 1), kSuccess);
	unsigned char samId[16] = {};
	EXPECT_EQ(SDT_GetSAMID(comPort_, samId, 1), kSuccess);
	char samIdText[64] = {};
	EXPECT_EQ(SDT_GetSAMIDToStr(comPort_, samIdText, 1), kSuccess);
	EXPECT_GT(std::strlen(samIdText), 0u);

	// Opened once, used twice, closed: the port is not open afterwards.
	ASSERT_EQ(SDT_OpenPort(comPort_), kSuccess);
	EXPECT_EQ(SDT_OpenPort(comPort_), kSuccess);
	unsigned char find[4] = {};
	EXPECT_EQ(SDT_StartFindIDCard(comPort_, find, 0), kCardFound);
	unsigned char select[8] = {};
	EXPECT_EQ(SDT_SelectIDCard(comPort_, select, 0), kSuccess);
	unsigned char text[256];
	unsigned char photo[1024];
	unsigned textLength = 0;
	unsigned photoLength = 0;
	EXPECT_EQ(SDT_ReadBaseMsg(comPort_, text, &textLength, photo, &photoLength, 0), kSuccess);
	EXPECT_EQ(textLength, 256u);
	EXPECT_EQ(photoLength, 1024u);
	EXPECT_EQ(SDT_ClosePort(comPort_), kSuccess);
	EXPECT_EQ(SDT_GetSAMStatus(comPort_, 0), 1);
}

TEST(WindowsVirtualDevices, UsbReaderOverTcpAnswers)
{
	ASSERT_NE(std::getenv("IDREADER_VIRTUAL_READERS"), nullptr);
	EXPECT_EQ(SDT_GetSAMStatus(1001, 1), kSuccess);
	unsigned char samId[16] = {};
	EXPECT_EQ(SDT_GetSAMID(1001, samId, 1), kSuccess);
	ASSERT_EQ(SDT_OpenPort(1001), kSuccess);
	unsigned char find[4] = {};
	EXPECT_EQ(SDT_StartFindIDCard(1001, find, 0), kCardFound);
	EXPECT_EQ(SDT_ClosePort(1001), kSuccess);
	// One reader is attached: slot 2 has none.
	EXPECT_EQ(SDT_OpenPort(1002), 1);
}

TEST(WindowsVirtualDevices, CameraOverTcpGivesItsSerial)
{
	const char* expected = std::getenv("KIT_WIN_CAMERA_SERIAL");
	ASSERT_NE(expected, nullptr);
	char serial[32] = {};
	EXPECT_EQ(GetSN(serial, sizeof serial), 1);
	EXPECT_STREQ(serial, expected);
	char shortBuffer[8];
	std::memset(shortBuffer, 'x', sizeof shortBuffer);
	EXPECT_EQ(GetSN(shortBuffer, sizeof shortBuffer), 1);
	EXPECT_EQ(std::string(shortBuffer), std::string(expected).substr(0, 7));
}

// Start-up lists the readers at the first export call; each case then takes the listed reader
// away before the next open, as an unplug does. The codes are the Linux build's: the port error.
TEST(WindowsUsbFaults, ReaderThatVanishesBetweenListingAndOpeningGivesThePortError)
{
	const char* shared = std::getenv("IDREADER_VIRTUAL_READERS");
	ASSERT_NE(shared, nullptr);
	const std::string live = std::string(shared) + "\\r1.tcp";
	char temp[MAX_PATH] = {};
	ASSERT_GT(::GetTempPathA(sizeof temp, temp), 0u);
	const std::string folder = std::string(temp) + "vanishing-" + std::to_string(::GetCurrentProcessId());
	ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
	const std::string portFile = folder + "\\r1.tcp";
	ASSERT_TRUE(::CopyFileA(live.c_str(), portFile.c_str(), FALSE));
	ASSERT_EQ(_putenv(("IDREADER_VIRTUAL_READERS=" + folder).c_str()), 0);

	// A port bound but never listening: a connection there is refused, and no one else takes it.
	WSADATA wsa{};
	ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
	const SOCKET unheard = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	ASSERT_NE(unheard, INVALID_SOCKET);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
	int size = sizeof address;
	ASSERT_EQ(::bind(unheard, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
	ASSERT_EQ(::getsockname(unheard, reinterpret_cast<sockaddr*>(&address), &size), 0);

	ASSERT_EQ(SDT_OpenPort(1001), kSuccess);
	EXPECT_EQ(SDT_GetSAMStatus(1001, 0), kSuccess);
	EXPECT_EQ(SDT_ClosePort(1001), kSuccess);

	const struct {
		const char* name;
		std::function<bool()> takeAway;
	} cases[] = {
		{"the port file is gone", [&] { return ::DeleteFileA(portFile.c_str()) != 0; }},
		{"nobody listens at its port", [&] {
			 std::ofstream(portFile, std::ios::trunc) << ::ntohs(address.sin_port) << "\n";
			 return true;
		 }},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(c.takeAway());
		EXPECT_EQ(SDT_OpenPort(1001), 1);
		EXPECT_EQ(SDT_GetSAMStatus(1001, 1), 1);
		// Plugged back, it is found again on its slot.
		ASSERT_TRUE(::CopyFileA(live.c_str(), portFile.c_str(), FALSE));
		EXPECT_EQ(SDT_OpenPort(1001), kSuccess);
		EXPECT_EQ(SDT_ClosePort(1001), kSuccess);
	}
	::closesocket(unheard);
	::DeleteFileA(portFile.c_str());
	::RemoveDirectoryA(folder.c_str());
}

// A camera that offers neither the vendor property route nor an extension unit: as on Linux,
// GetSN succeeds with an empty text, the caller's whole buffer zeroed and nothing beyond it.
TEST(WindowsCameraFaults, CameraWithoutEitherRouteGivesAnEmptyText)
{
	const char* folder = std::getenv("KIT_WIN_NO_ROUTE_CAMERAS");
	ASSERT_NE(folder, nullptr) << "KIT_WIN_NO_ROUTE_CAMERAS names the folder of a camera without routes";
	ASSERT_EQ(_putenv((std::string("CAMSERIAL_VIRTUAL_CAMERAS=") + folder).c_str()), 0);
	char out[24];
	std::memset(out, 'x', sizeof out);
	EXPECT_EQ(GetSN(out, 21), 1);
	EXPECT_EQ(std::string(out, sizeof out), std::string(21, '\0') + "xxx");
}

}  // namespace

// Run one at a time by scripts/test.d/40-windows with the simulator's fault named in
// KIT_WIN_FAULT: "silence" (no answer) or "partial" (the answer stops after its first bytes).
TEST(WindowsSerialFaults, ReaderThatFallsSilentGivesNoAnswerAfterTheDeadline)
{
	const int port = EnvNumber("KIT_WIN_COM_PORT");
	const char* fault = std::getenv("KIT_WIN_FAULT");
	ASSERT_GT(port, 0);
	ASSERT_NE(fault, nullptr);
	// The status request's answer time is 2 s; an answer that stops after its length is known
	// gets 3 s more.
	const DWORD least = std::string(fault) == "silence" ? 2000 : 3000;
	const DWORD start = ::GetTickCount();
	EXPECT_EQ(SDT_GetSAMStatus(port, 1), 2);
	EXPECT_GE(::GetTickCount() - start, least - 50);
	// The port was closed after the failed exchange.
	EXPECT_EQ(SDT_GetSAMStatus(port, 0), 1);
}
