#pragma once

#include "SyntheticScene.h"

#include <QCamera>
#include <QCameraDevice>
#include <QElapsedTimer>
#include <QImage>
#include <QMediaCaptureSession>
#include <QObject>
#include <QSize>
#include <QTimer>
#include <QVideoSink>

#include <functional>
#include <memory>
#include <vector>

namespace standin {

// One camera as the control sees it: it delivers frames between start() and stop().
class FrameSource : public QObject {
	Q_OBJECT
public:
	virtual QString name() const = 0;
	// Starts delivering frames of about the given size. May deliver the first frame before it
	// returns. False with a reason when the camera cannot be started.
	virtual bool start(QSize resolution, QString* reason) = 0;
	virtual void stop() = 0;
	virtual bool running() const = 0;
	// The size of the frames being delivered, or of the last request when none is.
	virtual QSize resolution() const = 0;

Q_SIGNALS:
	void frameReady(const QImage& frame);
};

// The synthetic document scene at a steady frame rate.
class SyntheticSource final : public FrameSource {
	Q_OBJECT
public:
	using Clock = std::function<double()>; // seconds since some fixed moment

	SyntheticSource(QString name, SyntheticScene::Kind kind, double framesPerSecond = 30, Clock clock = {});

	QString name() const override { return name_; }
	bool start(QSize resolution, QString* reason) override;
	void stop() override;
	bool running() const override { return timer_.isActive(); }
	QSize resolution() const override { return size_; }

private:
	void deliver();

	QString name_;
	SyntheticScene scene_;
	Clock clock_;
	QElapsedTimer sinceCreated_;
	QTimer timer_;
	QSize size_{1280, 720};
};

// A camera of the system, through Qt Multimedia.
class CameraSource final : public FrameSource {
	Q_OBJECT
public:
	explicit CameraSource(const QCameraDevice& device);
	~CameraSource() override;

	QString name() const override { return device_.description(); }
	bool start(QSize resolution, QString* reason) override;
	void stop() override;
	bool running() const override;
	QSize resolution() const override { return size_; }

private:
	QCameraDevice device_;
	std::unique_ptr<QCamera> camera_;
	QMediaCaptureSession session_;
	QVideoSink sink_;
	QSize size_;
};

// The system's cameras, or, when there are none or ORVIK_CAMERA=synthetic, two synthetic ones:
// the document scene and a close-up of the card.
std::vector<std::unique_ptr<FrameSource>> makeFrameSources();

} // namespace standin
