#pragma once

#include "CameraModes.h"
#include "FrameCodec.h"
#include "SyntheticScene.h"

#include <QCamera>
#include <QCameraDevice>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMediaCaptureSession>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QThread>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace standin {

// Nanoseconds of the monotonic clock that frame arrival times are taken on.
qint64 steadyNanoseconds();

// One picture from a camera: an image already (synthetic cameras), a video frame of the
// system's camera framework, or the camera's own bytes. Conversion is left to whichever thread
// needs the image, at the size it needs.
struct Frame {
	QImage image;
	QVideoFrame video;
	CameraBytes bytes;
	qint64 arrivedNs = 0; // steadyNanoseconds() when the camera handed it over

	bool isNull() const { return image.isNull() && !video.isValid() && bytes.isNull(); }
	QSize size() const;
	// At full size, RGB32 or the scene's own format.
	QImage toImage() const;
};

// One camera as the control sees it: it delivers frames between start() and stop(), from any
// thread; the receiver's thread gets them queued.
class FrameSource : public QObject {
	Q_OBJECT
public:
	virtual QString name() const = 0;
	// Stays the same for one camera while it is plugged in.
	virtual QString id() const { return name(); }
	virtual bool simulated() const { return false; }
	// Starts delivering frames of about the given size. May deliver the first frame before it
	// returns. False with a reason when the camera cannot be started; later failures come as
	// failed().
	virtual bool start(QSize resolution, QString* reason) = 0;
	virtual void stop() = 0;
	virtual bool running() const = 0;
	// The size of the frames being delivered, or of the last request when none is.
	virtual QSize resolution() const = 0;
	// What the camera offers; empty when it takes any size.
	virtual QList<CameraMode> modes() const { return {}; }

Q_SIGNALS:
	// Emitted on the source's own thread.
	void frameReady(const standin::Frame& frame);
	// The camera stopped by itself or cannot go on; the message says why.
	void failed(const QString& message);

protected:
	// From any thread: hands the frame to the source's thread, unless one is still waiting
	// there, in which case this one is dropped. So a busy receiver never piles frames up.
	void offer(const Frame& frame);
	// The camera's bytes as it hands them over, still in its buffer: they are copied only when
	// the frame is going to be shown.
	void offerBytes(PixelFormat format, QSize size, const void* data, qsizetype length, qint64 arrivedNs);
	bool framePending() const { return pending_.load(); }

private:
	std::atomic<bool> pending_{false};
};

// The synthetic document scene at a steady frame rate, drawn on a thread of its own.
class SyntheticSource final : public FrameSource {
	Q_OBJECT
public:
	using Clock = std::function<double()>; // seconds since some fixed moment

	SyntheticSource(QString name, SyntheticScene::Kind kind, double framesPerSecond = 30, Clock clock = {});
	~SyntheticSource() override;

	QString name() const override { return name_; }
	bool simulated() const override { return true; }
	bool start(QSize resolution, QString* reason) override;
	void stop() override;
	bool running() const override { return running_; }
	QSize resolution() const override { return size_; }

private:
	void deliver();

	QString name_;
	QMutex sceneLock_; // the scene and its size, between the caller's thread and the drawing one
	SyntheticScene scene_;
	Clock clock_;
	QElapsedTimer sinceCreated_;
	QThread thread_;
	QTimer* timer_; // lives in thread_
	QSize size_{1280, 720};
	bool running_ = false;
};

// A camera of the system, through Qt Multimedia.
class CameraSource final : public FrameSource {
	Q_OBJECT
public:
	explicit CameraSource(const QCameraDevice& device);
	~CameraSource() override;

	QString name() const override { return device_.description(); }
	QString id() const override { return QString::fromUtf8(device_.id()); }
	bool start(QSize resolution, QString* reason) override;
	void stop() override;
	bool running() const override;
	QSize resolution() const override { return size_; }
	QList<CameraMode> modes() const override;

private:
	QCameraDevice device_;
	std::unique_ptr<QCamera> camera_;
	QMediaCaptureSession session_;
	QVideoSink sink_;
	QSize size_;
};

// The V4L2 camera behind a device of the system's camera framework, read directly so that its
// MJPEG frames arrive undecoded; null when the device is not one or offers no MJPEG.
std::unique_ptr<FrameSource> openCompressedCamera(const QCameraDevice& device);

// The system's cameras (those that offer MJPEG read directly, the rest through the camera
// framework), or, when there are none or ORVIK_CAMERA=synthetic, two synthetic ones:
// the document scene and a close-up of the card.
std::vector<std::unique_ptr<FrameSource>> makeFrameSources();

// Whether the system's cameras are to be used and followed (ORVIK_CAMERA is not "synthetic").
bool systemCamerasWanted();

} // namespace standin

Q_DECLARE_METATYPE(standin::Frame)
