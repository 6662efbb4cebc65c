#pragma once
// Binding of the capture control: TTessel hosts it and offers the operations the demo
// calls, each a call of ITessel at its entry followed by a result check that raises
// EOleException on failure.

#include "OleControl.h"
#include "OleErrors.h"

#include "kitcom/Tessel.h"

#include <QString>

#include <array>
#include <functional>

class TTessel;

using TNotifyEvent = std::function<void(QObject* Sender)>;
// Key may be changed by the handler; the control sees the new value.
using TTesselOnKeyPress = std::function<void(QObject* ASender, std::int16_t& Key)>;

class TTessel : public TOleControl {
	Q_OBJECT
	Q_PROPERTY(bool AutoScroll READ AutoScroll WRITE setAutoScroll STORED false)
	Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize STORED false)
	Q_PROPERTY(int AxBorderStyle READ AxBorderStyle WRITE setAxBorderStyle STORED false)
	Q_PROPERTY(QString Caption READ Caption WRITE setCaption STORED false)
	Q_PROPERTY(int Color READ Color WRITE setColor STORED false)
	Q_PROPERTY(bool KeyPreview READ KeyPreview WRITE setKeyPreview STORED false)
	Q_PROPERTY(int PixelsPerInch READ PixelsPerInch WRITE setPixelsPerInch STORED false)
	Q_PROPERTY(int PrintScale READ PrintScale WRITE setPrintScale STORED false)
	Q_PROPERTY(bool Scaled READ Scaled WRITE setScaled STORED false)

public:
	// Creates the control; raises EOleSysError when it is not registered or refuses.
	explicit TTessel(QWidget* parent = nullptr);
	~TTessel() override;

	// Fills the interface reference on first use; raises EIntfCastError ("Interface not
	// supported") when the control lacks ITessel, and tries again next time.
	void AcquireInterface();
	kitcom::ITessel* ControlInterface();

	void StopPreview();
	std::int32_t SaveImage(std::int32_t colourMode, const QString& fileName, std::int32_t deskew, std::int32_t crop,
	                       std::int32_t level);
	std::int32_t StartPreview(std::int32_t cameraIndex);
	void SetJpegQuality(std::int32_t quality);
	std::int32_t GetJpegQuality();
	void SetCaptureMode(std::int32_t mode);
	QString GetBarcode();
	QString GetControlVersion();
	std::int32_t DeskewImage(const QString& sourceFile, const QString& targetFile);
	QString GetResolution();
	std::int32_t SetResolution(std::int32_t width, std::int32_t height);
	void Rotate(std::int32_t angle);
	void SetVideoSizeMode(std::int32_t mode);
	std::int32_t SaveImageToBuffer(std::int32_t colourMode, std::uint8_t* buffer, std::int32_t bufferSize,
	                               std::int32_t deskew, std::int32_t crop, std::int32_t level);
	void SwitchCamera(std::int32_t value);
	std::int32_t UploadImage(std::int32_t colourMode, std::int32_t deskew, std::int32_t crop, std::int32_t level,
	                         const QString& pageAddress, const QString& cookie);
	void SaveSelection(const QString& fileName);
	std::int32_t LoadSelection(const QString& fileName);
	void ShowPic(std::int32_t value);
	void HidePic();
	std::int32_t MergePdf(const QString& pictureFiles, const QString& pdfFile);
	void MergeIdCard(const QString& firstFile, const QString& secondFile, const QString& targetFile);
	std::int32_t AutoCapture();
	void ShowSetting();
	QString OpenCamera(const QString& cameraIndex);

	// Published properties, read and written through the automation object.
	bool AutoScroll() { return GetWordBoolProp(kitcom::kPropAutoScroll); }
	void setAutoScroll(bool v) { SetWordBoolProp(kitcom::kPropAutoScroll, v); }
	bool AutoSize() { return GetWordBoolProp(kitcom::kPropAutoSize); }
	void setAutoSize(bool v) { SetWordBoolProp(kitcom::kPropAutoSize, v); }
	int AxBorderStyle() { return GetIntegerProp(kitcom::kPropAxBorderStyle); }
	void setAxBorderStyle(int v) { SetIntegerProp(kitcom::kPropAxBorderStyle, v); }
	QString Caption() { return GetWideStringProp(kitcom::kPropCaption); }
	void setCaption(const QString& v) { SetWideStringProp(kitcom::kPropCaption, v); }
	int Color() { return GetIntegerProp(kitcom::kPropBackColor); }
	void setColor(int v) { SetIntegerProp(kitcom::kPropBackColor, v); }
	bool KeyPreview() { return GetWordBoolProp(kitcom::kPropKeyPreview); }
	void setKeyPreview(bool v) { SetWordBoolProp(kitcom::kPropKeyPreview, v); }
	int PixelsPerInch() { return GetIntegerProp(kitcom::kPropPixelsPerInch); }
	void setPixelsPerInch(int v) { SetIntegerProp(kitcom::kPropPixelsPerInch, v); }
	int PrintScale() { return GetIntegerProp(kitcom::kPropPrintScale); }
	void setPrintScale(int v) { SetIntegerProp(kitcom::kPropPrintScale, v); }
	bool Scaled() { return GetWordBoolProp(kitcom::kPropScaled); }
	void setScaled(bool v) { SetWordBoolProp(kitcom::kPropScaled, v); }

	// Events, in the order of the control's event dispatch ids 201..208.
	void setOnActivate(TNotifyEvent handler) { setNotify(0, std::move(handler)); }
	void setOnClick(TNotifyEvent handler) { setNotify(1, std::move(handler)); }
	void setOnCreate(TNotifyEvent handler) { setNotify(2, std::move(handler)); }
	void setOnDblClick(TNotifyEvent handler) { setNotify(3, std::move(handler)); }
	void setOnDestroy(TNotifyEvent handler) { setNotify(4, std::move(handler)); }
	void setOnDeactivate(TNotifyEvent handler) { setNotify(5, std::move(handler)); }
	void setOnKeyPress(TTesselOnKeyPress handler);
	void setOnPaint(TNotifyEvent handler) { setNotify(7, std::move(handler)); }

protected:
	const ControlDescription& InitControlData() override;

private:
	void setNotify(std::size_t slot, TNotifyEvent handler);

	static constexpr std::size_t kEventCount = 8;
	std::array<EventSlot, kEventCount> events_;
	ControlDescription description_{};
	kitcom::ComPtr<kitcom::ITessel> intf_;
};
