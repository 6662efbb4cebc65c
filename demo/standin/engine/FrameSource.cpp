#include "FrameSource.h"

#include <QMediaDevices>
#include <QVideoFrame>

#include <cmath>
#include <limits>

namespace standin {

SyntheticSource::SyntheticSource(QString name, SyntheticScene::Kind kind, double framesPerSecond, Clock clock)
	: name_(std::move(name)), scene_(kind), clock_(std::move(clock))
{
	sinceCreated_.start();
	if (!clock_)
		clock_ = [this] { return double(sinceCreated_.nsecsElapsed()) / 1e9; };
	timer_.setTimerType(Qt::PreciseTimer);
	timer_.setInterval(std::max(1, int(std::lround(1000.0 / framesPerSecond))));
	connect(&timer_, &QTimer::timeout, this, &SyntheticSource::deliver);
}

bool SyntheticSource::start(QSize resolution, QString*)
{
	size_ = resolution;
	timer_.start();
	deliver();
	return true;
}

void SyntheticSource::stop()
{
	timer_.stop();
}

void SyntheticSource::deliver()
{
	Q_EMIT frameReady(scene_.render(size_, clock_()));
}

CameraSource::CameraSource(const QCameraDevice& device) : device_(device), size_(1280, 720)
{
	session_.setVideoSink(&sink_);
	connect(&sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
		QImage image = frame.toImage();
		if (image.isNull())
			return;
		size_ = image.size();
		Q_EMIT frameReady(image);
	});
}

CameraSource::~CameraSource()
{
	stop();
}

bool CameraSource::start(QSize resolution, QString* reason)
{
	camera_ = std::make_unique<QCamera>(device_);
	// The format nearest the requested size; cameras offer a fixed list.
	QCameraFormat chosen;
	qint64 bestDistance = std::numeric_limits<qint64>::max();
	for (const QCameraFormat& format : device_.videoFormats()) {
		const QSize s = format.resolution();
		const qint64 distance = std::llabs(qint64(s.width()) * s.height() - qint64(resolution.width()) * resolution.height());
		if (distance < bestDistance) {
			bestDistance = distance;
			chosen = format;
		}
	}
	if (!chosen.isNull())
		camera_->setCameraFormat(chosen);
	size_ = chosen.isNull() ? resolution : chosen.resolution();
	session_.setCamera(camera_.get());
	camera_->start();
	if (camera_->error() != QCamera::NoError) {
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
	camera_->stop();
	session_.setCamera(nullptr);
	camera_.reset();
}

bool CameraSource::running() const
{
	return camera_ && camera_->isActive();
}

std::vector<std::unique_ptr<FrameSource>> makeFrameSources()
{
	std::vector<std::unique_ptr<FrameSource>> sources;
	if (qEnvironmentVariable("ORVIK_CAMERA") != u"synthetic")
		for (const QCameraDevice& device : QMediaDevices::videoInputs())
			sources.push_back(std::make_unique<CameraSource>(device));
	if (sources.empty()) {
		sources.push_back(std::make_unique<SyntheticSource>(QStringLiteral("Synthetic document camera"),
			SyntheticScene::Kind::Document));
		sources.push_back(std::make_unique<SyntheticSource>(QStringLiteral("Synthetic card camera"),
			SyntheticScene::Kind::Card));
	}
	return sources;
}

} // namespace standin
