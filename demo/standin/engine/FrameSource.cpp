#include "FrameSource.h"

#include "ReplaySource.h"

#include <QCoreApplication>
#include <QMediaDevices>

#include <chrono>
#include <cmath>

namespace standin {

qint64 steadyNanoseconds()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QSize Frame::size() const
{
	if (!image.isNull())
		return image.size();
	return video.isValid() ? video.size() : bytes.size;
}

QImage Frame::toImage() const
{
	if (!image.isNull())
		return image;
	return video.isValid() ? video.toImage() : decodeFull(bytes);
}

void FrameSource::offer(const Frame& frame)
{
	if (pending_.exchange(true))
		return;
	QMetaObject::invokeMethod(this, [this, frame] {
		pending_ = false;
		Q_EMIT frameReady(frame);
	}, Qt::QueuedConnection);
}

void FrameSource::offerBytes(PixelFormat format, QSize size, const void* data, qsizetype length, qint64 arrivedNs)
{
	if (pending_.load())
		return; // the one before is still on its way: this one would never be painted
	Frame frame;
	frame.bytes = {format, size, QByteArray(static_cast<const char*>(data), length)};
	frame.arrivedNs = arrivedNs;
	offer(frame);
}

SyntheticSource::SyntheticSource(QString name, SyntheticScene::Kind kind, double framesPerSecond, Clock clock)
	: name_(std::move(name)), scene_(kind), clock_(std::move(clock)), timer_(new QTimer)
{
	qRegisterMetaType<standin::Frame>();
	sinceCreated_.start();
	if (!clock_)
		clock_ = [this] { return double(sinceCreated_.nsecsElapsed()) / 1e9; };
	timer_->setTimerType(Qt::PreciseTimer);
	timer_->setInterval(std::max(1, int(std::lround(1000.0 / framesPerSecond))));
	timer_->moveToThread(&thread_);
	connect(timer_, &QTimer::timeout, timer_, [this] { deliver(); }, Qt::DirectConnection);
	connect(&thread_, &QThread::finished, timer_, &QObject::deleteLater);
	thread_.setObjectName(QStringLiteral("synthetic camera"));
	thread_.start();
}

SyntheticSource::~SyntheticSource()
{
	stop();
	thread_.quit();
	thread_.wait();
}

bool SyntheticSource::start(QSize resolution, QString*)
{
	stop();
	{
		QMutexLocker lock(&sceneLock_);
		size_ = resolution;
	}
	running_ = true;
	// The first frame is there when start returns.
	QImage first;
	{
		QMutexLocker lock(&sceneLock_);
		first = scene_.render(size_, clock_());
	}
	Q_EMIT frameReady(Frame{first, {}, {}, steadyNanoseconds()});
	QMetaObject::invokeMethod(timer_, qOverload<>(&QTimer::start), Qt::BlockingQueuedConnection);
	return true;
}

void SyntheticSource::stop()
{
	if (!running_)
		return;
	running_ = false;
	QMetaObject::invokeMethod(timer_, &QTimer::stop, Qt::BlockingQueuedConnection);
}

void SyntheticSource::deliver()
{
	if (framePending())
		return; // nobody would see it
	QImage frame;
	{
		QMutexLocker lock(&sceneLock_);
		frame = scene_.render(size_, clock_());
	}
	offer(Frame{frame, {}, {}, steadyNanoseconds()});
}

CameraSource::CameraSource(const QCameraDevice& device) : device_(device), size_(1280, 720)
{
	qRegisterMetaType<standin::Frame>();
	session_.setVideoSink(&sink_);
	// The frame is passed on unconverted: turning it into an image is the preview thread's work.
	connect(&sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
		if (frame.isValid())
			offer(Frame{{}, frame, {}, steadyNanoseconds()});
	}, Qt::DirectConnection);
	connect(this, &FrameSource::frameReady, this, [this](const Frame& frame) { size_ = frame.size(); });
}

CameraSource::~CameraSource()
{
	stop();
}

QList<CameraMode> CameraSource::modes() const
{
	QList<CameraMode> modes;
	for (const QCameraFormat& format : device_.videoFormats())
		modes.append({format.resolution(), format.maxFrameRate(), format.pixelFormat() == QVideoFrameFormat::Format_Jpeg});
	return modes;
}

bool CameraSource::start(QSize resolution, QString* reason)
{
	stop();
	camera_ = std::make_unique<QCamera>(device_);
	connect(camera_.get(), &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString& text) {
		if (error == QCamera::NoError)
			return;
		const QString shown = text.isEmpty() ? QCoreApplication::translate("standin", "camera error") : text;
		stop();
		Q_EMIT failed(QCoreApplication::translate("standin", "The camera %1 stopped: %2").arg(name(), shown));
	});
	const QList<QCameraFormat> formats = device_.videoFormats();
	const int chosen = chooseCameraMode(modes(), resolution);
	if (chosen >= 0) {
		camera_->setCameraFormat(formats[chosen]);
		size_ = formats[chosen].resolution();
	} else {
		size_ = resolution;
	}
	session_.setCamera(camera_.get());
	camera_->start();
	// Most failures come later, through errorOccurred; some are known at once.
	if (camera_ && camera_->error() != QCamera::NoError) {
		if (reason)
			*reason = camera_->errorString();
		stop();
		return false;
	}
	return true;
}

void CameraSource::stop()
{
	if (!camera_)
		return;
	// Taken out first, and deleted later: stop() may be reached from the camera's own signal.
	QCamera* camera = camera_.release();
	camera->disconnect(this);
	camera->stop();
	session_.setCamera(nullptr);
	camera->deleteLater();
}

bool CameraSource::running() const
{
	return camera_ && camera_->isActive();
}

bool systemCamerasWanted()
{
	const QString wanted = qEnvironmentVariable("ORVIK_CAMERA");
	return wanted != u"synthetic" && wanted != u"replay";
}

std::vector<std::unique_ptr<FrameSource>> makeFrameSources()
{
	std::vector<std::unique_ptr<FrameSource>> sources;
	if (qEnvironmentVariable("ORVIK_CAMERA") == u"replay") {
		sources.push_back(std::make_unique<ReplaySource>(QCoreApplication::translate("standin", "Replayed MJPEG camera"), PixelFormat::Mjpeg));
		sources.push_back(std::make_unique<ReplaySource>(QCoreApplication::translate("standin", "Replayed YUYV camera"), PixelFormat::Yuyv));
		return sources;
	}
	if (systemCamerasWanted())
		for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
			if (auto direct = openCompressedCamera(device))
				sources.push_back(std::move(direct));
			else
				sources.push_back(std::make_unique<CameraSource>(device));
		}
	if (sources.empty()) {
		sources.push_back(std::make_unique<SyntheticSource>(
			QCoreApplication::translate("standin", "Synthetic document camera"), SyntheticScene::Kind::Document));
		sources.push_back(std::make_unique<SyntheticSource>(
			QCoreApplication::translate("standin", "Synthetic card camera"), SyntheticScene::Kind::Card));
	}
	return sources;
}

} // namespace standin
