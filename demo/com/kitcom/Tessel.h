#pragma once
// The capture control's identifiers and its dual interface ITessel.
//
// ITessel derives from IDispatch and adds 158 methods, so its method table has 165
// entries, 0 (QueryInterface) to 164 (OpenCamera). The host calls 25 of them; the others
// keep their places as reserved entries that answer E_NOTIMPL unless a control overrides
// them. Every method returns an HRESULT; a value result goes to the last argument, which
// the caller owns. Text arguments are BSTRs owned by the caller; a text result is a newly
// allocated BSTR that the caller frees (the caller empties its variable before the call).
//
// Meaning of the values the host relies on:
//   colour mode 0 black and white, 1 grey, 2 colour; deskew and crop flags 1 on, 0 off;
//   capture mode 0 the whole picture, 1 the frame the user drew;
//   video size mode 0 fit the control, 1 do not; UploadImage result 1 = uploaded.

#include "kitcom/Com.h"

namespace kitcom {

// {3FE192D6-4E06-4EA9-A6B2-E51BCB407293}
constexpr CLSID CLSID_Tessel{0x3FE192D6, 0x4E06, 0x4EA9, {0xA6, 0xB2, 0xE5, 0x1B, 0xCB, 0x40, 0x72, 0x93}};
// {EC929DB2-E8E0-4474-93D9-1F0BB7CF3654}
constexpr IID IID_ITessel{0xEC929DB2, 0xE8E0, 0x4474, {0x93, 0xD9, 0x1F, 0x0B, 0xB7, 0xCF, 0x36, 0x54}};
// The event interface (a dispatch interface): {AA3AA21E-1C69-4989-9E3C-3065642A32B7}
constexpr IID DIID_ITesselEvents{0xAA3AA21E, 0x1C69, 0x4989, {0x9E, 0x3C, 0x30, 0x65, 0x64, 0x2A, 0x32, 0xB7}};

// Event dispatch ids. Every event but OnKeyPress has no arguments; OnKeyPress passes one
// VT_I2 | VT_BYREF argument, the key code, which the handler may change.
enum TesselEvent : DISPID {
	kEventActivate = 201,
	kEventClick = 202,
	kEventCreate = 203,
	kEventDblClick = 204,
	kEventDestroy = 205,
	kEventDeactivate = 206,
	kEventKeyPress = 207,
	kEventPaint = 208,
};

// Properties reached through IDispatch by dispatch id.
enum TesselProperty : DISPID {
	kPropAutoScroll = 202,    // VT_BOOL
	kPropAutoSize = 203,      // VT_BOOL
	kPropAxBorderStyle = 204, // VT_I4
	kPropKeyPreview = 205,    // VT_BOOL
	kPropPixelsPerInch = 206, // VT_I4
	kPropPrintScale = 207,    // VT_I4
	kPropScaled = 208,        // VT_BOOL
	kPropBackColor = -501,    // VT_I4, colour as 0x00BBGGRR
	kPropFont = -512,         // VT_BSTR, the font as "family,pointSize,..." text of the toolkit
	kPropEnabled = -514,      // VT_BOOL
	kPropCaption = -518,      // VT_BSTR
};

// Method-table entries of the operations the host calls.
enum TesselEntry : int {
	kEntryStopPreview = 46,
	kEntrySaveImage = 47,
	kEntryStartPreview = 48,
	kEntrySetJpegQuality = 50,
	kEntryGetJpegQuality = 51,
	kEntrySetCaptureMode = 54,
	kEntryGetBarcode = 62,
	kEntryGetControlVersion = 64,
	kEntryDeskewImage = 68,
	kEntryGetResolution = 69,
	kEntrySetResolution = 70,
	kEntryRotate = 71,
	kEntrySetVideoSizeMode = 79,
	kEntrySaveImageToBuffer = 80,
	kEntrySwitchCamera = 85,
	kEntryUploadImage = 87,
	kEntrySaveSelection = 89,
	kEntryLoadSelection = 90,
	kEntryShowPic = 98,
	kEntryHidePic = 99,
	kEntryMergePdf = 100,
	kEntryMergeIdCard = 101,
	kEntryAutoCapture = 122,
	kEntryShowSetting = 134,
	kEntryOpenCamera = 164,
};

class ITessel : public IDispatch {
public:
	virtual HRESULT Reserved007() { return E_NOTIMPL; }
	virtual HRESULT Reserved008() { return E_NOTIMPL; }
	virtual HRESULT Reserved009() { return E_NOTIMPL; }
	virtual HRESULT Reserved010() { return E_NOTIMPL; }
	virtual HRESULT Reserved011() { return E_NOTIMPL; }
	virtual HRESULT Reserved012() { return E_NOTIMPL; }
	virtual HRESULT Reserved013() { return E_NOTIMPL; }
	virtual HRESULT Reserved014() { return E_NOTIMPL; }
	virtual HRESULT Reserved015() { return E_NOTIMPL; }
	virtual HRESULT Reserved016() { return E_NOTIMPL; }
	virtual HRESULT Reserved017() { return E_NOTIMPL; }
	virtual HRESULT Reserved018() { return E_NOTIMPL; }
	virtual HRESULT Reserved019() { return E_NOTIMPL; }
	virtual HRESULT Reserved020() { return E_NOTIMPL; }
	virtual HRESULT Reserved021() { return E_NOTIMPL; }
	virtual HRESULT Reserved022() { return E_NOTIMPL; }
	virtual HRESULT Reserved023() { return E_NOTIMPL; }
	virtual HRESULT Reserved024() { return E_NOTIMPL; }
	virtual HRESULT Reserved025() { return E_NOTIMPL; }
	virtual HRESULT Reserved026() { return E_NOTIMPL; }
	virtual HRESULT Reserved027() { return E_NOTIMPL; }
	virtual HRESULT Reserved028() { return E_NOTIMPL; }
	virtual HRESULT Reserved029() { return E_NOTIMPL; }
	virtual HRESULT Reserved030() { return E_NOTIMPL; }
	virtual HRESULT Reserved031() { return E_NOTIMPL; }
	virtual HRESULT Reserved032() { return E_NOTIMPL; }
	virtual HRESULT Reserved033() { return E_NOTIMPL; }
	virtual HRESULT Reserved034() { return E_NOTIMPL; }
	virtual HRESULT Reserved035() { return E_NOTIMPL; }
	virtual HRESULT Reserved036() { return E_NOTIMPL; }
	virtual HRESULT Reserved037() { return E_NOTIMPL; }
	virtual HRESULT Reserved038() { return E_NOTIMPL; }
	virtual HRESULT Reserved039() { return E_NOTIMPL; }
	virtual HRESULT Reserved040() { return E_NOTIMPL; }
	virtual HRESULT Reserved041() { return E_NOTIMPL; }
	virtual HRESULT Reserved042() { return E_NOTIMPL; }
	virtual HRESULT Reserved043() { return E_NOTIMPL; }
	virtual HRESULT Reserved044() { return E_NOTIMPL; }
	virtual HRESULT Reserved045() { return E_NOTIMPL; }
	virtual HRESULT StopPreview() = 0; // 46
	virtual HRESULT SaveImage(std::int32_t colourMode, BSTR fileName, std::int32_t deskew, std::int32_t crop, std::int32_t level, std::int32_t* result) = 0; // 47
	virtual HRESULT StartPreview(std::int32_t cameraIndex, std::int32_t* result) = 0; // 48
	virtual HRESULT Reserved049() { return E_NOTIMPL; }
	virtual HRESULT SetJpegQuality(std::int32_t quality) = 0; // 50
	virtual HRESULT GetJpegQuality(std::int32_t* result) = 0; // 51
	virtual HRESULT Reserved052() { return E_NOTIMPL; }
	virtual HRESULT Reserved053() { return E_NOTIMPL; }
	virtual HRESULT SetCaptureMode(std::int32_t mode) = 0; // 54
	virtual HRESULT Reserved055() { return E_NOTIMPL; }
	virtual HRESULT Reserved056() { return E_NOTIMPL; }
	virtual HRESULT Reserved057() { return E_NOTIMPL; }
	virtual HRESULT Reserved058() { return E_NOTIMPL; }
	virtual HRESULT Reserved059() { return E_NOTIMPL; }
	virtual HRESULT Reserved060() { return E_NOTIMPL; }
	virtual HRESULT Reserved061() { return E_NOTIMPL; }
	virtual HRESULT GetBarcode(BSTR* result) = 0; // 62
	virtual HRESULT Reserved063() { return E_NOTIMPL; }
	virtual HRESULT GetControlVersion(BSTR* result) = 0; // 64
	virtual HRESULT Reserved065() { return E_NOTIMPL; }
	virtual HRESULT Reserved066() { return E_NOTIMPL; }
	virtual HRESULT Reserved067() { return E_NOTIMPL; }
	virtual HRESULT DeskewImage(BSTR sourceFile, BSTR targetFile, std::int32_t* result) = 0; // 68
	virtual HRESULT GetResolution(BSTR* result) = 0; // 69
	virtual HRESULT SetResolution(std::int32_t width, std::int32_t height, std::int32_t* result) = 0; // 70
	virtual HRESULT Rotate(std::int32_t angle) = 0; // 71
	virtual HRESULT Reserved072() { return E_NOTIMPL; }
	virtual HRESULT Reserved073() { return E_NOTIMPL; }
	virtual HRESULT Reserved074() { return E_NOTIMPL; }
	virtual HRESULT Reserved075() { return E_NOTIMPL; }
	virtual HRESULT Reserved076() { return E_NOTIMPL; }
	virtual HRESULT Reserved077() { return E_NOTIMPL; }
	virtual HRESULT Reserved078() { return E_NOTIMPL; }
	virtual HRESULT SetVideoSizeMode(std::int32_t mode) = 0; // 79
	virtual HRESULT SaveImageToBuffer(std::int32_t colourMode, std::uint8_t* buffer, std::int32_t bufferSize, std::int32_t deskew, std::int32_t crop, std::int32_t level, std::int32_t* result) = 0; // 80
	virtual HRESULT Reserved081() { return E_NOTIMPL; }
	virtual HRESULT Reserved082() { return E_NOTIMPL; }
	virtual HRESULT Reserved083() { return E_NOTIMPL; }
	virtual HRESULT Reserved084() { return E_NOTIMPL; }
	virtual HRESULT SwitchCamera(std::int32_t value) = 0; // 85
	virtual HRESULT Reserved086() { return E_NOTIMPL; }
	virtual HRESULT UploadImage(std::int32_t colourMode, std::int32_t deskew, std::int32_t crop, std::int32_t level, BSTR pageAddress, BSTR cookie, std::int32_t* result) = 0; // 87
	virtual HRESULT Reserved088() { return E_NOTIMPL; }
	virtual HRESULT SaveSelection(BSTR fileName) = 0; // 89
	virtual HRESULT LoadSelection(BSTR fileName, std::int32_t* result) = 0; // 90
	virtual HRESULT Reserved091() { return E_NOTIMPL; }
	virtual HRESULT Reserved092() { return E_NOTIMPL; }
	virtual HRESULT Reserved093() { return E_NOTIMPL; }
	virtual HRESULT Reserved094() { return E_NOTIMPL; }
	virtual HRESULT Reserved095() { return E_NOTIMPL; }
	virtual HRESULT Reserved096() { return E_NOTIMPL; }
	virtual HRESULT Reserved097() { return E_NOTIMPL; }
	virtual HRESULT ShowPic(std::int32_t value) = 0; // 98
	virtual HRESULT HidePic() = 0; // 99
	virtual HRESULT MergePdf(BSTR pictureFiles, BSTR pdfFile, std::int32_t* result) = 0; // 100
	virtual HRESULT MergeIdCard(BSTR firstFile, BSTR secondFile, BSTR targetFile) = 0; // 101
	virtual HRESULT Reserved102() { return E_NOTIMPL; }
	virtual HRESULT Reserved103() { return E_NOTIMPL; }
	virtual HRESULT Reserved104() { return E_NOTIMPL; }
	virtual HRESULT Reserved105() { return E_NOTIMPL; }
	virtual HRESULT Reserved106() { return E_NOTIMPL; }
	virtual HRESULT Reserved107() { return E_NOTIMPL; }
	virtual HRESULT Reserved108() { return E_NOTIMPL; }
	virtual HRESULT Reserved109() { return E_NOTIMPL; }
	virtual HRESULT Reserved110() { return E_NOTIMPL; }
	virtual HRESULT Reserved111() { return E_NOTIMPL; }
	virtual HRESULT Reserved112() { return E_NOTIMPL; }
	virtual HRESULT Reserved113() { return E_NOTIMPL; }
	virtual HRESULT Reserved114() { return E_NOTIMPL; }
	virtual HRESULT Reserved115() { return E_NOTIMPL; }
	virtual HRESULT Reserved116() { return E_NOTIMPL; }
	virtual HRESULT Reserved117() { return E_NOTIMPL; }
	virtual HRESULT Reserved118() { return E_NOTIMPL; }
	virtual HRESULT Reserved119() { return E_NOTIMPL; }
	virtual HRESULT Reserved120() { return E_NOTIMPL; }
	virtual HRESULT Reserved121() { return E_NOTIMPL; }
	virtual HRESULT AutoCapture(std::int32_t* result) = 0; // 122
	virtual HRESULT Reserved123() { return E_NOTIMPL; }
	virtual HRESULT Reserved124() { return E_NOTIMPL; }
	virtual HRESULT Reserved125() { return E_NOTIMPL; }
	virtual HRESULT Reserved126() { return E_NOTIMPL; }
	virtual HRESULT Reserved127() { return E_NOTIMPL; }
	virtual HRESULT Reserved128() { return E_NOTIMPL; }
	virtual HRESULT Reserved129() { return E_NOTIMPL; }
	virtual HRESULT Reserved130() { return E_NOTIMPL; }
	virtual HRESULT Reserved131() { return E_NOTIMPL; }
	virtual HRESULT Reserved132() { return E_NOTIMPL; }
	virtual HRESULT Reserved133() { return E_NOTIMPL; }
	virtual HRESULT ShowSetting() = 0; // 134
	virtual HRESULT Reserved135() { return E_NOTIMPL; }
	virtual HRESULT Reserved136() { return E_NOTIMPL; }
	virtual HRESULT Reserved137() { return E_NOTIMPL; }
	virtual HRESULT Reserved138() { return E_NOTIMPL; }
	virtual HRESULT Reserved139() { return E_NOTIMPL; }
	virtual HRESULT Reserved140() { return E_NOTIMPL; }
	virtual HRESULT Reserved141() { return E_NOTIMPL; }
	virtual HRESULT Reserved142() { return E_NOTIMPL; }
	virtual HRESULT Reserved143() { return E_NOTIMPL; }
	virtual HRESULT Reserved144() { return E_NOTIMPL; }
	virtual HRESULT Reserved145() { return E_NOTIMPL; }
	virtual HRESULT Reserved146() { return E_NOTIMPL; }
	virtual HRESULT Reserved147() { return E_NOTIMPL; }
	virtual HRESULT Reserved148() { return E_NOTIMPL; }
	virtual HRESULT Reserved149() { return E_NOTIMPL; }
	virtual HRESULT Reserved150() { return E_NOTIMPL; }
	virtual HRESULT Reserved151() { return E_NOTIMPL; }
	virtual HRESULT Reserved152() { return E_NOTIMPL; }
	virtual HRESULT Reserved153() { return E_NOTIMPL; }
	virtual HRESULT Reserved154() { return E_NOTIMPL; }
	virtual HRESULT Reserved155() { return E_NOTIMPL; }
	virtual HRESULT Reserved156() { return E_NOTIMPL; }
	virtual HRESULT Reserved157() { return E_NOTIMPL; }
	virtual HRESULT Reserved158() { return E_NOTIMPL; }
	virtual HRESULT Reserved159() { return E_NOTIMPL; }
	virtual HRESULT Reserved160() { return E_NOTIMPL; }
	virtual HRESULT Reserved161() { return E_NOTIMPL; }
	virtual HRESULT Reserved162() { return E_NOTIMPL; }
	virtual HRESULT Reserved163() { return E_NOTIMPL; }
	virtual HRESULT OpenCamera(BSTR cameraIndex, BSTR* result) = 0; // 164

protected:
	~ITessel() = default;
};

} // namespace kitcom
