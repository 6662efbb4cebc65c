// The component layer as a control author meets it: texts, GUIDs, the registry, the
// error object and the places of the ITessel methods.
#include "kitcom/Com.h"
#include "kitcom/Control.h"
#include "kitcom/Tessel.h"
#include "Registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace kitcom;

namespace {

// Method-table entry of a virtual member function. The Itanium C++ ABI marks a virtual
// member by an odd pointer, 1 + the entry's byte offset; its Arm variant (arm64) keeps the
// byte offset as it is and marks it in the lowest bit of the adjustment, which is 2 x the
// this-adjustment there. Anything else is not a virtual member: -1.
struct MemberPointer {
	std::uintptr_t ptr;
	std::ptrdiff_t adj;
};

int entryOf(MemberPointer raw)
{
	if (raw.adj & 1)
		return static_cast<int>(raw.ptr / sizeof(void*));
	if (raw.ptr & 1)
		return static_cast<int>((raw.ptr - 1) / sizeof(void*));
	return -1;
}

template <class F>
int entryOf(F member)
{
	MemberPointer raw;
	static_assert(sizeof(F) == sizeof(raw));
	std::memcpy(&raw, &member, sizeof raw);
	return entryOf(raw);
}

std::u16string text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

} // namespace

TEST(KitcomText, AllocatesLengthPrefixedTextsWithTerminator)
{
	BSTR b = SysAllocString(u"宋体 ok");
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(SysStringLen(b), 5u);
	std::uint32_t bytes;
	std::memcpy(&bytes, reinterpret_cast<std::uint8_t*>(b) - 4, 4);
	EXPECT_EQ(bytes, 10u);
	EXPECT_EQ(b[5], 0);
	SysFreeString(b);

	BSTR embedded = SysAllocStringLen(u"a\0b", 3);
	EXPECT_EQ(text(embedded), std::u16string(u"a\0b", 3));
	SysFreeString(embedded);

	BSTR zeros = SysAllocStringLen(nullptr, 4);
	EXPECT_EQ(text(zeros), std::u16string(4, u'\0'));
	SysFreeString(zeros);

	EXPECT_EQ(SysAllocString(nullptr), nullptr);
	EXPECT_EQ(SysStringLen(nullptr), 0u);
	SysFreeString(nullptr);
	EXPECT_EQ(SysAllocStringLen(u"", 0x80000000u), nullptr) << "a length past 4 GiB of bytes is refused";
}

TEST(KitcomGuid, ParsesAndFormatsBracedText)
{
	Guid g{};
	ASSERT_EQ(KitGuidFromString("{3fe192d6-4e06-4ea9-a6b2-e51bcb407293}", &g), S_OK);
	EXPECT_EQ(g, CLSID_Tessel);
	char buffer[39];
	KitGuidToString(&IID_ITessel, buffer);
	EXPECT_STREQ(buffer, "{EC929DB2-E8E0-4474-93D9-1F0BB7CF3654}");

	for (const char* bad : {"", "3FE192D6-4E06-4EA9-A6B2-E51BCB407293", "{3FE192D6-4E06-4EA9-A6B2-E51BCB40729}",
	                        "{3FE192D6-4E06-4EA9-A6B2+E51BCB407293}", "{3FE192D6-4E06-4EA9-A6B2-E51BCB40729G}"}) {
		SCOPED_TRACE(bad);
		EXPECT_EQ(KitGuidFromString(bad, &g), E_INVALIDARG);
	}
}

TEST(KitcomRegistry, FindsTheLibraryOfAClassId)
{
	const char* ini = "; comment\n[Other]\n{3FE192D6-4E06-4EA9-A6B2-E51BCB407293}=/wrong.so\n"
	                  "[clsid]\r\n  {3fe192d6-4e06-4ea9-a6b2-e51bcb407293} = /opt/tessel.so \r\n"
	                  "# {EC929DB2-E8E0-4474-93D9-1F0BB7CF3654}=/commented.so\n";
	EXPECT_EQ(findComponentPath(ini, "{3FE192D6-4E06-4EA9-A6B2-E51BCB407293}"), "/opt/tessel.so");
	EXPECT_EQ(findComponentPath(ini, "{EC929DB2-E8E0-4474-93D9-1F0BB7CF3654}"), std::nullopt);
	EXPECT_EQ(findComponentPath("", "{3FE192D6-4E06-4EA9-A6B2-E51BCB407293}"), std::nullopt);

	EXPECT_EQ(componentRegistryPath("/tmp/r.ini", "/usr/bin"), "/tmp/r.ini");
	EXPECT_EQ(componentRegistryPath("", "/usr/bin"), "/usr/bin/components.ini");
	EXPECT_EQ(componentRegistryPath(nullptr, "/usr/bin/"), "/usr/bin/components.ini");
}

TEST(KitcomCreation, ReportsUnregisteredAndUninitialised)
{
	void* object = reinterpret_cast<void*>(1);
	EXPECT_EQ(CoCreateInstance(&CLSID_Tessel, nullptr, CLSCTX_INPROC_SERVER, &IID_IUnknown, &object),
	          CO_E_NOTINITIALIZED);
	EXPECT_EQ(object, nullptr);
	ASSERT_EQ(CoInitialize(nullptr), S_OK);
	setenv("ORVIK_COMPONENTS", "/nonexistent/components.ini", 1);
	EXPECT_EQ(CoCreateInstance(&CLSID_Tessel, nullptr, CLSCTX_INPROC_SERVER, &IID_IUnknown, &object),
	          REGDB_E_CLASSNOTREG);
	unsetenv("ORVIK_COMPONENTS");
	CoUninitialize();
}

TEST(KitcomCreation, LoadsTheRegisteredLibrary)
{
	const std::string recording = RECORDING_CONTROL_FILE;
	const std::string folder = recording.substr(0, recording.rfind('/'));
	const std::string fileName = recording.substr(recording.rfind('/') + 1);
	struct Row {
		const char* name;
		std::string registryFolder;
		std::string entry;
		const CLSID* clsid;
		HRESULT expected;
	} rows[] = {
		{"absolute path", "/tmp", recording, &CLSID_Tessel, S_OK},
		{"path relative to the registry", folder, fileName, &CLSID_Tessel, S_OK},
		{"library missing", "/tmp", "/nonexistent/libnone.so", &CLSID_Tessel, E_MOD_NOT_FOUND},
		{"library without the entry", "/tmp", KITCOM_FILE, &CLSID_Tessel, CO_E_ERRORINDLL},
		{"class the library does not serve", "/tmp", recording, &IID_ITessel, CLASS_E_CLASSNOTAVAILABLE},
		{"empty value", "/tmp", "", &CLSID_Tessel, REGDB_E_CLASSNOTREG},
	};
	ASSERT_EQ(CoInitialize(nullptr), S_OK);
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		const std::string registry = row.registryFolder + "/kitcom_test_" + std::to_string(getpid()) + ".ini";
		{
			std::ofstream out(registry);
			char clsid[39];
			KitGuidToString(row.clsid, clsid);
			out << "[CLSID]\n" << clsid << "=" << row.entry << "\n";
		}
		setenv("ORVIK_COMPONENTS", registry.c_str(), 1);
		IUnknown* object = nullptr;
		EXPECT_EQ(CoCreateInstance(row.clsid, nullptr, CLSCTX_INPROC_SERVER, &IID_IUnknown,
		                           reinterpret_cast<void**>(&object)),
		          row.expected);
		EXPECT_EQ(object != nullptr, row.expected == S_OK);
		if (object)
			object->Release();
		std::remove(registry.c_str());
	}
	unsetenv("ORVIK_COMPONENTS");
	CoUninitialize();
}

TEST(KitcomErrorObject, IsTakenOncePerThread)
{
	IErrorInfo* info = nullptr;
	ASSERT_EQ(KitCreateErrorInfo(&IID_ITessel, u"Tessel", u"没有相机", &info), S_OK);
	ASSERT_EQ(SetErrorInfo(0, info), S_OK);
	info->Release();

	IErrorInfo* taken = nullptr;
	ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
	BSTR description = nullptr;
	ASSERT_EQ(taken->GetDescription(&description), S_OK);
	EXPECT_EQ(text(description), u"没有相机");
	SysFreeString(description);
	taken->Release();
	EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
	EXPECT_EQ(taken, nullptr);
}

TEST(KitcomSystemText, NamesCommonResults)
{
	struct Row {
		HRESULT hr;
		const char16_t* text;
	} rows[] = {
		{E_FAIL, u"Unspecified error"},
		{E_NOTIMPL, u"Not implemented"},
		{REGDB_E_CLASSNOTREG, u"Class not registered"},
		{E_INVALIDARG, u"The parameter is incorrect."},
		{hresult(0x80041234), u"Unknown error 0x80041234"},
	};
	for (const Row& row : rows) {
		BSTR t = KitSystemErrorText(row.hr);
		EXPECT_EQ(text(t), row.text);
		SysFreeString(t);
	}
}

// Both encodings of a member pointer, so a decoder fault shows on every architecture.
TEST(TesselInterface, MemberPointerEncodings)
{
	struct Row {
		const char* encoding;
		MemberPointer raw;
		int entry;
	} rows[] = {
	    {"generic, entry 0", {1, 0}, 0},
	    {"generic, entry 46", {1 + 46 * sizeof(void*), 0}, 46},
	    {"arm, entry 0", {0, 1}, 0},
	    {"arm, entry 164", {164 * sizeof(void*), 1}, 164},
	    {"arm, entry 7 behind an adjusted this", {7 * sizeof(void*), 2 * 8 + 1}, 7},
	    {"generic, not virtual", {0x1000, 0}, -1},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.encoding);
		EXPECT_EQ(entryOf(row.raw), row.entry);
	}
}

TEST(TesselInterface, OperationsSitAtTheirEntries)
{
	struct Row {
		const char* name;
		int entry;
		int expected;
	} rows[] = {
		{"QueryInterface", entryOf(&ITessel::QueryInterface), 0},
		{"Invoke", entryOf(&ITessel::Invoke), 6},
		{"Reserved007", entryOf(&ITessel::Reserved007), 7},
		{"StopPreview", entryOf(&ITessel::StopPreview), 46},
		{"SaveImage", entryOf(&ITessel::SaveImage), 47},
		{"StartPreview", entryOf(&ITessel::StartPreview), 48},
		{"SetJpegQuality", entryOf(&ITessel::SetJpegQuality), 50},
		{"GetJpegQuality", entryOf(&ITessel::GetJpegQuality), 51},
		{"SetCaptureMode", entryOf(&ITessel::SetCaptureMode), 54},
		{"GetBarcode", entryOf(&ITessel::GetBarcode), 62},
		{"GetControlVersion", entryOf(&ITessel::GetControlVersion), 64},
		{"DeskewImage", entryOf(&ITessel::DeskewImage), 68},
		{"GetResolution", entryOf(&ITessel::GetResolution), 69},
		{"SetResolution", entryOf(&ITessel::SetResolution), 70},
		{"Rotate", entryOf(&ITessel::Rotate), 71},
		{"SetVideoSizeMode", entryOf(&ITessel::SetVideoSizeMode), 79},
		{"SaveImageToBuffer", entryOf(&ITessel::SaveImageToBuffer), 80},
		{"SwitchCamera", entryOf(&ITessel::SwitchCamera), 85},
		{"UploadImage", entryOf(&ITessel::UploadImage), 87},
		{"SaveSelection", entryOf(&ITessel::SaveSelection), 89},
		{"LoadSelection", entryOf(&ITessel::LoadSelection), 90},
		{"ShowPic", entryOf(&ITessel::ShowPic), 98},
		{"HidePic", entryOf(&ITessel::HidePic), 99},
		{"MergePdf", entryOf(&ITessel::MergePdf), 100},
		{"MergeIdCard", entryOf(&ITessel::MergeIdCard), 101},
		{"AutoCapture", entryOf(&ITessel::AutoCapture), 122},
		{"ShowSetting", entryOf(&ITessel::ShowSetting), 134},
		{"OpenCamera", entryOf(&ITessel::OpenCamera), 164},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		EXPECT_EQ(row.entry, row.expected);
	}
	EXPECT_EQ(kEntryStopPreview, 46);
	EXPECT_EQ(kEntryOpenCamera, 164) << "the last of the 165 entries";
}
