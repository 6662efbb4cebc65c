#pragma once

#include "AutoCapture.h"
#include "FrameSource.h"
#include "LiveView.h"
#include "PreviewPipeline.h"
#include "Status.h"

#include <QImage>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace standin {

class SettingsDialog;

// The capture control's behaviour, free of any component plumbing: each public operation is
// one operation of the control, with the control's own argument meanings. File names that begin
// with a drive letter are resolved under driveRoot(). Must be used on the GUI thread.
//
// Cameras are numbered from the "main" one: camera 0 of StartPreview/OpenCamera is the main
// camera, 1 the next in the list, and so on; SwitchCamera makes the next camera the main one
// whatever its value. ShowPic's value and the level of the save operations are accepted and
// not used: the picture is always shown whole and JPEG quality is SetJpegQuality's alone.
// Save operations start from the latest live frame (kept after StopPreview), cut to the
// user's frame in capture mode 1, then straightened and cropped as the flags ask.
// SaveImageToBuffer encodes black and white as 1-bit TIFF and the rest as JPEG.
//
// Frames are turned and cut down for the screen on a thread of their own; what the user did
// shows as a short notice in the live picture's area, and its texts follow the system's
// language (Chinese for a Chinese locale, English otherwise).
class TesselEngine final : public QObject {
	Q_OBJECT
public:
	explicit TesselEngine(std::vector<std::unique_ptr<FrameSource>> sources = makeFrameSources());
	~TesselEngine() override;

	// Loads the control's texts for the locale (Chinese, or English for any other).
	static void installTranslation(const QLocale& locale = QLocale());

	// Keeps the camera list in step with the system's cameras as they come and go.
	void followSystemCameras();
	// Brings the camera list up to date with the cameras present now, matched by id: known ones
	// stay (the new objects for them are dropped), gone ones leave (an active one stops with a
	// message), new ones are added at the end. Simulated cameras leave once a real one is
	// there, unless one of them is live.
	void updateSources(std::vector<std::unique_ptr<FrameSource>> present);
	std::size_t cameraCount() const { return sources_.size(); }
	// The live camera's name; empty when none is live.
	QString activeCameraName() const;

	// The live picture widget; the host places it in its window.
	LiveView* view() const { return view_; }

	Status StopPreview();
	Outcome<int> StartPreview(int camera);
	Outcome<QString> OpenCamera(const QString& camera);
	Status SwitchCamera(int value);
	Status ShowPic(int value);
	Status HidePic();
	Status SetVideoSizeMode(int mode);

	Outcome<int> SaveImage(int colourMode, const QString& file, int deskew, int crop, int level);
	Outcome<int> SaveImageToBuffer(int colourMode, std::uint8_t* buffer, int bufferSize, int deskew, int crop, int level);
	Status SetJpegQuality(int quality);
	int GetJpegQuality() const { return jpegQuality_; }
	Outcome<int> SetResolution(int width, int height);
	QString GetResolution() const;
	Status Rotate(int degrees);

	Status SetCaptureMode(int mode);
	Status SaveSelection(const QString& file);
	Outcome<int> LoadSelection(const QString& file);

	Outcome<int> DeskewImage(const QString& source, const QString& target);
	Outcome<int> MergePdf(const QString& pictures, const QString& pdf);
	Status MergeIdCard(const QString& front, const QString& back, const QString& target);
	Outcome<QString> GetBarcode();
	Outcome<int> AutoCapture();
	Status ShowSetting();
	QString GetControlVersion() const;

	Outcome<int> UploadImage(int colourMode, int deskew, int crop, int level, const QString& page, const QString& cookie);

	// The picture the save operations start from: the frame on screen decoded at full size and
	// turned as it is shown; null before the first frame.
	QImage currentPicture() const;
	// The frame on screen as the camera handed it over, and its turn.
	Frame shownFrame() const { return shownFrame_; }
	int shownRotation() const { return shownRotation_; }
	void setUploadTimeout(int milliseconds) { uploadTimeoutMs_ = milliseconds; }
	// Replaces the modal run of the settings dialog (tests fill it in and accept it).
	void setDialogRunner(std::function<bool(SettingsDialog&)> runner) { dialogRunner_ = std::move(runner); }

Q_SIGNALS:
	// A picture was taken by automatic capture (path), or could not be written (message).
	void autoCaptured(const QString& path);
	void autoCaptureFailed(const QString& message);

private:
	void connectSource(FrameSource* source);
	void onFrame(FrameSource* source, const Frame& frame);
	void onProcessed(const PreviewResult& result);
	void onSourceFailed(FrameSource* source, const QString& message);
	PreviewJob jobFor(const Frame& frame) const;
	void showPicture(const PreviewResult& result);
	Outcome<QImage> preparePicture(int colourMode, int deskew, int crop) const;
	Status startSource(std::size_t index);
	void stopActive();
	void updateCameraLabel();
	void notify(const QString& text);
	void takeAutoPicture();

	std::vector<std::unique_ptr<FrameSource>> sources_;
	PreviewPipeline pipeline_;
	quint64 generation_ = 0; // counts starts, stops and turns: older previews are dropped
	std::unique_ptr<QObject> deviceWatch_;
	QPointer<LiveView> view_;
	std::size_t main_ = 0;
	std::ptrdiff_t active_ = -1;
	QSize resolution_{1280, 720};
	int jpegQuality_ = 80;
	int captureMode_ = 0;
	int rotation_ = 0;
	Frame shownFrame_;
	int shownRotation_ = 0;
	QSize pictureSize_;     // shownFrame_ turned
	mutable QImage picture_; // made from shownFrame_ when first asked for
	bool autoCapture_ = false;
	MotionTrigger trigger_;
	int autoCount_ = 0;
	bool firstFrame_ = false;
	QString lastCamera_;
	bool lastSimulated_ = false;
	int uploadTimeoutMs_ = 30000;
	std::function<bool(SettingsDialog&)> dialogRunner_;
};

} // namespace standin
