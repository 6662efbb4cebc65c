#include "TesselOcx_TLB.h"

#include "WideString.h"

using namespace kitcom;

namespace {

constexpr DISPID kEventDispids[] = {kEventActivate, kEventClick, kEventCreate, kEventDblClick,
                                     kEventDestroy, kEventDeactivate, kEventKeyPress, kEventPaint};
constexpr DISPID kFontIds[] = {DISPID_FONT};

// Holds one counted reference for the length of a call, also when the call raises.
ComPtr<ITessel> callReference(TTessel& control)
{
	return ComPtr<ITessel>::share(control.ControlInterface());
}

} // namespace

TTessel::TTessel(QWidget* parent) : TOleControl(parent)
{
	CreateControl();
}

TTessel::~TTessel()
{
	intf_.reset();
}

const ControlDescription& TTessel::InitControlData()
{
	static_assert(std::size(kEventDispids) == kEventCount);
	description_ = ControlDescription{
		401,
		CLSID_Tessel,
		DIID_ITesselEvents,
		kEventCount,
		kEventDispids,
		cfBackColor | cfFont | cfEnabled | cfCaption, // 0x1D
		1,
		kFontIds,
		0,
		nullptr,
		events_.data(),
	};
	return description_;
}

void TTessel::setNotify(std::size_t slot, TNotifyEvent handler)
{
	if (!handler) {
		events_[slot] = nullptr;
		return;
	}
	events_[slot] = [this, handler = std::move(handler)](DISPPARAMS&) { handler(this); };
}

void TTessel::setOnKeyPress(TTesselOnKeyPress handler)
{
	if (!handler) {
		events_[6] = nullptr;
		return;
	}
	events_[6] = [this, handler = std::move(handler)](DISPPARAMS& params) {
		if (params.cArgs < 1)
			return;
		VARIANT& arg = params.rgvarg[0];
		if (arg.vt == (VT_I2 | VT_BYREF) && arg.piVal)
			handler(this, *arg.piVal);
		else if (arg.vt == VT_I2) {
			std::int16_t key = arg.iVal;
			handler(this, key);
		}
	};
}

void TTessel::AcquireInterface()
{
	if (intf_)
		return;
	IDispatch* automation = OleObject();
	ComPtr<ITessel> tessel;
	if (!automation || Failed(automation->QueryInterface(IID_ITessel, tessel.putVoid())) || !tessel)
		throw EIntfCastError();
	intf_ = std::move(tessel);
}

ITessel* TTessel::ControlInterface()
{
	AcquireInterface();
	return intf_.get();
}

void TTessel::StopPreview()
{
	auto i = callReference(*this);
	CheckControlResult(i->StopPreview());
}

std::int32_t TTessel::SaveImage(std::int32_t colourMode, const QString& fileName, std::int32_t deskew,
                                std::int32_t crop, std::int32_t level)
{
	auto i = callReference(*this);
	WideString file(fileName);
	std::int32_t result = 0;
	CheckControlResult(i->SaveImage(colourMode, file.get(), deskew, crop, level, &result));
	return result;
}

std::int32_t TTessel::StartPreview(std::int32_t cameraIndex)
{
	auto i = callReference(*this);
	std::int32_t result = 0;
	CheckControlResult(i->StartPreview(cameraIndex, &result));
	return result;
}

void TTessel::SetJpegQuality(std::int32_t quality)
{
	auto i = callReference(*this);
	CheckControlResult(i->SetJpegQuality(quality));
}

std::int32_t TTessel::GetJpegQuality()
{
	auto i = callReference(*this);
	std::int32_t result = 0;
	CheckControlResult(i->GetJpegQuality(&result));
	return result;
}

void TTessel::SetCaptureMode(std::int32_t mode)
{
	auto i = callReference(*this);
	CheckControlResult(i->SetCaptureMode(mode));
}

QString TTessel::GetBarcode()
{
	auto i = callReference(*this);
	WideString result;
	CheckControlResult(i->GetBarcode(result.put()));
	return result.toQString();
}

QString TTessel::GetControlVersion()
{
	auto i = callReference(*this);
	WideString result;
	CheckControlResult(i->GetControlVersion(result.put()));
	return result.toQString();
}

std::int32_t TTessel::DeskewImage(const QString& sourceFile, const QString& targetFile)
{
	auto i = callReference(*this);
	WideString source(sourceFile);
	WideString target(targetFile);
	std::int32_t result = 0;
	CheckControlResult(i->DeskewImage(source.get(), target.get(), &result));
	return result;
}

QString TTessel::GetResolution()
{
	auto i = callReference(*this);
	WideString result;
	CheckControlResult(i->GetResolution(result.put()));
	return result.toQString();
}

std::int32_t TTessel::SetResolution(std::int32_t width, std::int32_t height)
{
	auto i = callReference(*this);
	std::int32_t result = 0;
	CheckControlResult(i->SetResolution(width, height, &result));
	return result;
}

void TTessel::Rotate(std::int32_t angle)
{
	auto i = callReference(*this);
	CheckControlResult(i->Rotate(angle));
}

void TTessel::SetVideoSizeMode(std::int32_t mode)
{
	auto i = callReference(*this);
	CheckControlResult(i->SetVideoSizeMode(mode));
}

std::int32_t TTessel::SaveImageToBuffer(std::int32_t colourMode, std::uint8_t* buffer, std::int32_t bufferSize,
                                        std::int32_t deskew, std::int32_t crop, std::int32_t level)
{
	auto i = callReference(*this);
	std::int32_t result = 0;
	CheckControlResult(i->SaveImageToBuffer(colourMode, buffer, bufferSize, deskew, crop, level, &result));
	return result;
}

void TTessel::SwitchCamera(std::int32_t value)
{
	auto i = callReference(*this);
	CheckControlResult(i->SwitchCamera(value));
}

std::int32_t TTessel::UploadImage(std::int32_t colourMode, std::int32_t deskew, std::int32_t crop,
                                  std::int32_t level, const QString& pageAddress, const QString& cookie)
{
	auto i = callReference(*this);
	WideString page(pageAddress);
	WideString cookieLine(cookie);
	std::int32_t result = 0;
	CheckControlResult(i->UploadImage(colourMode, deskew, crop, level, page.get(), cookieLine.get(), &result));
	return result;
}

void TTessel::SaveSelection(const QString& fileName)
{
	auto i = callReference(*this);
	WideString file(fileName);
	CheckControlResult(i->SaveSelection(file.get()));
}

std::int32_t TTessel::LoadSelection(const QString& fileName)
{
	auto i = callReference(*this);
	WideString file(fileName);
	std::int32_t result = 0;
	CheckControlResult(i->LoadSelection(file.get(), &result));
	return result;
}

void TTessel::ShowPic(std::int32_t value)
{
	auto i = callReference(*this);
	CheckControlResult(i->ShowPic(value));
}

void TTessel::HidePic()
{
	auto i = callReference(*this);
	CheckControlResult(i->HidePic());
}

std::int32_t TTessel::MergePdf(const QString& pictureFiles, const QString& pdfFile)
{
	auto i = callReference(*this);
	WideString pictures(pictureFiles);
	WideString pdf(pdfFile);
	std::int32_t result = 0;
	CheckControlResult(i->MergePdf(pictures.get(), pdf.get(), &result));
	return result;
}

void TTessel::MergeIdCard(const QString& firstFile, const QString& secondFile, const QString& targetFile)
{
	auto i = callReference(*this);
	WideString first(firstFile);
	WideString second(secondFile);
	WideString target(targetFile);
	CheckControlResult(i->MergeIdCard(first.get(), second.get(), target.get()));
}

std::int32_t TTessel::AutoCapture()
{
	auto i = callReference(*this);
	std::int32_t result = 0;
	CheckControlResult(i->AutoCapture(&result));
	return result;
}

void TTessel::ShowSetting()
{
	auto i = callReference(*this);
	CheckControlResult(i->ShowSetting());
}

QString TTessel::OpenCamera(const QString& cameraIndex)
{
	auto i = callReference(*this);
	WideString index(cameraIndex);
	WideString result;
	CheckControlResult(i->OpenCamera(index.get(), result.put()));
	return result.toQString();
}
