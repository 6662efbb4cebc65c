#include "ReplaySource.h"

#include "SyntheticScene.h"

#include <QMutexLocker>

#include <cmath>
#include <map>
#include <tuple>

namespace standin {
namespace {

constexpr int kMjpegQuality = 85;
// Raw frames are large (10 MB at 5 megapixels): a clip keeps at most this many bytes, and so
// fewer frames.
constexpr qsizetype kRawClipBytes = 96 * 1024 * 1024;
constexpr int kFewestFrames = 4;

} // namespace

ReplaySource::ReplaySource(QString name, PixelFormat format, QList<QSize> sizes, int clipFrames, double framesPerSecond)
	: name_(std::move(name)), format_(format), sizes_(std::move(sizes)), clipFrames_(std::max(kFewestFrames, clipFrames)),
	  framesPerSecond_(framesPerSecond), timer_(new QTimer), size_(sizes_.isEmpty() ? QSize(1280, 720) : sizes_.first())
{
	qRegisterMetaType<standin::Frame>();
	timer_->setTimerType(Qt::PreciseTimer);
	timer_->setInterval(std::max(1, int(std::lround(1000.0 / framesPerSecond))));
	timer_->moveToThread(&thread_);
	connect(timer_, &QTimer::timeout, timer_, [this] { deliver(); }, Qt::DirectConnection);
	connect(&thread_, &QThread::finished, timer_, &QObject::deleteLater);
	thread_.setObjectName(QStringLiteral("replayed camera"));
	thread_.start();
}

ReplaySource::~ReplaySource()
{
	stop();
	thread_.quit();
	thread_.wait();
}

QList<CameraMode> ReplaySource::modes() const
{
	QList<CameraMode> modes;
	for (const QSize size : sizes_)
		modes.append({size, float(framesPerSecond_), format_ == PixelFormat::Mjpeg});
	return modes;
}

std::shared_ptr<const ReplaySource::Clip> ReplaySource::recordClip(PixelFormat format, QSize size, int frames)
{
	static QMutex lock;
	static std::map<std::tuple<int, int, int, int>, std::shared_ptr<const Clip>> clips;
	QMutexLocker locked(&lock);
	auto& clip = clips[{int(format), size.width(), size.height(), frames}];
	if (clip)
		return clip;
	if (format == PixelFormat::Yuyv)
		frames = int(std::clamp<qsizetype>(kRawClipBytes / (qsizetype(size.width()) * size.height() * 2), kFewestFrames, frames));
	auto made = std::make_shared<Clip>();
	SyntheticScene scene(SyntheticScene::Kind::Document);
	for (int i = 0; i < frames; ++i) {
		// Spread over the documents' move (4.5 s to 6 s of the scene's cycle): every frame differs.
		const QImage picture = scene.render(size, 4.5 + 1.5 * (i + 0.5) / frames);
		CameraBytes bytes{format, size, format == PixelFormat::Mjpeg ? encodeMjpeg(picture, kMjpegQuality) : encodeYuyv(picture)};
		if (bytes.bytes.isEmpty())
			return {};
		made->frames.push_back(std::move(bytes));
	}
	clip = made;
	return clip;
}

std::shared_ptr<const ReplaySource::Clip> ReplaySource::clip() const
{
	QMutexLocker lock(&clipLock_);
	return clip_;
}

bool ReplaySource::start(QSize resolution, QString* reason)
{
	stop();
	const int chosen = chooseCameraMode(modes(), resolution);
	const QSize size = chosen >= 0 ? sizes_[chosen] : resolution;
	auto clip = recordClip(format_, size, clipFrames_);
	if (!clip) {
		if (reason)
			*reason = tr("the recorded stream could not be encoded");
		return false;
	}
	{
		QMutexLocker lock(&clipLock_);
		clip_ = clip;
		size_ = size;
	}
	next_ = 1;
	handedOver_ = 1;
	running_ = true;
	// The first frame is there when start returns; its bytes are the clip's own.
	Q_EMIT frameReady(Frame{{}, {}, clip->frames.front(), steadyNanoseconds()});
	QMetaObject::invokeMethod(timer_, qOverload<>(&QTimer::start), Qt::BlockingQueuedConnection);
	return true;
}

void ReplaySource::stop()
{
	if (!running_)
		return;
	running_ = false;
	QMetaObject::invokeMethod(timer_, &QTimer::stop, Qt::BlockingQueuedConnection);
}

void ReplaySource::deliver()
{
	std::shared_ptr<const Clip> clip = this->clip();
	if (!clip)
		return;
	const int held = held_.load();
	const std::size_t index = held >= 0 ? std::size_t(held) : next_++;
	const CameraBytes& frame = clip->frames[index % clip->frames.size()];
	++handedOver_;
	offerBytes(frame.format, frame.size, frame.bytes.constData(), frame.bytes.size(), steadyNanoseconds());
}

} // namespace standin
